#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "korvel/common/Record.h"

namespace Engine {

/// What the simulated device reports about the installed app.
struct DeviceSettings {
  std::string packageName = "com.korvel.client";
  int versionCode = 1;
  std::string versionName = "1.0";
  KORVEL_RECORD(DeviceSettings, packageName, versionCode, versionName)
};

/// The simulated device behind the Android bridge: the settings the bridge answers from, set
/// by the shell (from its settings file) or by tests.
///
/// Thread: engine main thread only.
class Device {
 public:
  static const DeviceSettings& settings();
  static void Configure(DeviceSettings settings);
};

class AndroidJavaObject;
using JavaValue =
    std::variant<std::monostate, bool, int, long long, double, std::string, std::shared_ptr<AndroidJavaObject>>;

/// An error raised on the platform side of the bridge (unknown class, method or field, a wrong
/// type, an unknown package). Its message names the platform exception.
class AndroidJavaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Stands in for the engine's bridge to Android platform objects. On this machine the platform
/// is simulated: the player activity, its package manager and package information answer from
/// `Device::settings()`.
///
///     Engine::AndroidJavaClass player(Engine::AndroidJavaClass::PlayerClassName);
///     auto activity = player.GetStatic<Engine::JavaObject>("currentActivity");
///     auto manager = activity->Call<Engine::JavaObject>("getPackageManager");
///     auto info = manager->Call<Engine::JavaObject>("getPackageInfo", activity->Call<std::string>("getPackageName"),
///     0); int code = info->Get<int>("versionCode");
///
/// Thread: engine main thread only.
class AndroidJavaObject {
 public:
  using Method = std::function<JavaValue(const std::vector<JavaValue>&)>;

  explicit AndroidJavaObject(std::string className) : class_name_(std::move(className)) {}
  virtual ~AndroidJavaObject() = default;

  [[nodiscard]] const std::string& className() const noexcept { return class_name_; }

  template <class R = void, class... Args>
  R Call(const std::string& method, Args&&... args) {
    return Convert<R>(CallMethod(method, {JavaValue(ToJava(std::forward<Args>(args)))...}), method);
  }
  template <class R>
  R Get(const std::string& field) const {
    return Convert<R>(GetField(field), field);
  }

  // The simulated side: what the object answers.
  void DefineField(const std::string& name, JavaValue value) { fields_[name] = std::move(value); }
  void DefineMethod(const std::string& name, Method method) { methods_[name] = std::move(method); }

 protected:
  JavaValue CallMethod(const std::string& method, const std::vector<JavaValue>& args);
  [[nodiscard]] JavaValue GetField(const std::string& field) const;

  template <class T>
  static auto ToJava(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
      return std::string(value);
    } else if constexpr (std::is_same_v<V, long>) {
      return static_cast<long long>(value);
    } else {
      return V(std::forward<T>(value));
    }
  }

  template <class R>
  static R Convert(const JavaValue& value, const std::string& what) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_same_v<R, long long> || std::is_same_v<R, long>) {
      if (auto* i = std::get_if<int>(&value)) return *i;
      if (auto* l = std::get_if<long long>(&value)) return static_cast<R>(*l);
      throw AndroidJavaException("java.lang.NoSuchFieldError: " + what + " is not a long");
    } else {
      if (auto* held = std::get_if<R>(&value)) return *held;
      throw AndroidJavaException("java.lang.ClassCastException: " + what + " has another type");
    }
  }

  std::string class_name_;
  std::map<std::string, JavaValue> fields_;
  std::map<std::string, Method> methods_;
};

using JavaObject = std::shared_ptr<AndroidJavaObject>;

/// A class of the Android platform with its static fields and methods.
class AndroidJavaClass : public AndroidJavaObject {
 public:
  /// The engine's player class; its static field "currentActivity" is the running activity.
  static constexpr const char* PlayerClassName = "com.korvel.engine.PlayerActivity";

  /// Looks the class up; an unknown class raises `AndroidJavaException`.
  explicit AndroidJavaClass(const std::string& className);

  template <class R>
  R GetStatic(const std::string& field) const {
    return Get<R>(field);
  }
  template <class R = void, class... Args>
  R CallStatic(const std::string& method, Args&&... args) {
    return Call<R>(method, std::forward<Args>(args)...);
  }
};

}  // namespace Engine
