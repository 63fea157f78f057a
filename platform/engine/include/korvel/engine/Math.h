/*
 * Converts small float aggregates to and from JSON objects; nlohmann::json finds these overloads
 * by argument-dependent lookup, so they must stay in the namespace of their types.
 */
#pragma once

#include "korvel/common/Json.h"

namespace Engine {

/// Plain value types of the engine. Stored in scene files as {"x":..,"y":..} and
/// {"r":..,"g":..,"b":..,"a":..}.
struct Vector2 {
  float x = 0;
  float y = 0;
  // Compares exactly, without tolerance; a NaN component makes a value unequal to itself.
  friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

/// A colour with components from 0 to 1.
struct Color {
  float r = 1;
  float g = 1;
  float b = 1;
  float a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

inline void to_json(nlohmann::json& out, const Vector2& v) { out = {{"x", v.x}, {"y", v.y}}; }
// A missing key keeps what `v` already held: {"x":3} read into (1, 2) gives (3, 2). JSON that is
// not an object raises a type error.
inline void from_json(const nlohmann::json& in, Vector2& v) {
  v.x = in.value("x", v.x);
  v.y = in.value("y", v.y);
}
inline void to_json(nlohmann::json& out, const Vector3& v) { out = {{"x", v.x}, {"y", v.y}, {"z", v.z}}; }
inline void from_json(const nlohmann::json& in, Vector3& v) {
  v.x = in.value("x", v.x);
  v.y = in.value("y", v.y);
  v.z = in.value("z", v.z);
}
inline void to_json(nlohmann::json& out, const Color& c) { out = {{"r", c.r}, {"g", c.g}, {"b", c.b}, {"a", c.a}}; }
// Components are not clamped to 0..1; without "a", a fresh Color keeps alpha 1.
inline void from_json(const nlohmann::json& in, Color& c) {
  c.r = in.value("r", c.r);
  c.g = in.value("g", c.g);
  c.b = in.value("b", c.b);
  c.a = in.value("a", c.a);
}

}  // namespace Engine
