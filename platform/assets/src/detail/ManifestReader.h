#pragma once

// The manifest reader's parts: the collector that keeps the members a manifest is read from, and
// the scanner that feeds it. The scanner reads a manifest of 5,000 files in about a third of the
// time the JSON library's SAX reader takes to feed the same collector (`./run bench manifest`);
// it must accept exactly the JSON the library accepts, which tests/assets and fuzz/manifest check.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/assets/Manifest.h"

#include "korvel/common/Json.h"

namespace Korvel::Assets::detail {

using Json = nlohmann::json;

// A member as the manifest reader saw it: its JSON type (none when absent) and its value.
struct Seen {
  std::optional<Json::value_t> type;
  std::string text;
  std::uint64_t number = 0;

  friend bool operator==(const Seen&, const Seen&) = default;
};

// The JSON types of one entry's members (none when absent). Their values go straight into the
// entry, so a manifest of many files is not held twice while it is read.
struct SeenEntry {
  bool isObject = true;
  bool kindKnown = false;  // "kind" was "text" or "template"
  std::optional<Json::value_t> name, size, sha256, address, kind;

  friend bool operator==(const SeenEntry&, const SeenEntry&) = default;
};

struct SeenManifest {
  bool rootIsObject = false;
  Seen format, package, version, sequence;
  std::optional<Json::value_t> filesType;
  std::vector<SeenEntry> seenFiles;
  std::vector<ManifestEntry> files;  // one per element of seenFiles

  friend bool operator==(const SeenManifest&, const SeenManifest&) = default;
};

// Collects the members the manifest is read from, as a SAX reader (`JsonScanner`, or the JSON
// library's) hands them on. Unknown members and their values are passed over; a member given
// twice keeps its last value, as a document would. Text nested deeper than `kMaxJsonDepth` stops
// the reader (`tooDeep`).
class ManifestCollector final : public nlohmann::json_sax<Json> {
 public:
  SeenManifest seen;
  bool tooDeep = false;

  bool null() override { return Scalar(Json::value_t::null); }
  bool boolean(bool) override { return Scalar(Json::value_t::boolean); }
  bool number_integer(number_integer_t) override { return Scalar(Json::value_t::number_integer); }
  bool number_unsigned(number_unsigned_t value) override {
    if (Seen* into = Target()) into->number = value;
    if (InEntry(Key::Size)) seen.files.back().size = value;
    return Scalar(Json::value_t::number_unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Json::value_t::number_float); }
  bool string(string_t& value) override {
    if (Seen* into = Target()) into->text = std::move(value);
    if (stack_.empty() || stack_.back() != Level::Entry) return Scalar(Json::value_t::string);
    ManifestEntry& entry = seen.files.back();
    switch (key_) {
      case Key::Name:
        entry.name = std::move(value);
        break;
      case Key::Sha256:
        entry.sha256 = std::move(value);
        break;
      case Key::Address:
        entry.address = std::move(value);
        break;
      case Key::Kind:
        seen.seenFiles.back().kindKnown = value == "text" || value == "template";
        entry.kind = value == "template" ? AssetKind::Template : AssetKind::Text;
        break;
      default:
        break;
    }
    return Scalar(Json::value_t::string);
  }
  bool binary(binary_t&) override { return Scalar(Json::value_t::binary); }

  bool start_object(std::size_t) override { return Open(Json::value_t::object); }
  bool start_array(std::size_t) override { return Open(Json::value_t::array); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    key_ = Key::Other;
    if (stack_.back() == Level::Root) {
      if (name == "format")
        key_ = Key::Format;
      else if (name == "package")
        key_ = Key::Package;
      else if (name == "version")
        key_ = Key::Version;
      else if (name == "sequence")
        key_ = Key::Sequence;
      else if (name == "files")
        key_ = Key::Files;
    } else if (stack_.back() == Level::Entry) {
      if (name == "name")
        key_ = Key::Name;
      else if (name == "size")
        key_ = Key::Size;
      else if (name == "sha256")
        key_ = Key::Sha256;
      else if (name == "address")
        key_ = Key::Address;
      else if (name == "kind")
        key_ = Key::Kind;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Where the parser is: in the root object, the files array, one entry, or a value passed over.
  enum class Level { Root, Files, Entry, Skipped };
  enum class Key { Other, Format, Package, Version, Sequence, Files, Name, Size, Sha256, Address, Kind };

  // The member the next value belongs to, or none.
  Seen* Target() {
    if (stack_.empty()) return nullptr;
    switch (stack_.back()) {
      case Level::Root:
        switch (key_) {
          case Key::Format:
            return &seen.format;
          case Key::Package:
            return &seen.package;
          case Key::Version:
            return &seen.version;
          case Key::Sequence:
            return &seen.sequence;
          default:
            return nullptr;
        }
      default:
        return nullptr;
    }
  }

  bool InEntry(Key key) const { return !stack_.empty() && stack_.back() == Level::Entry && key_ == key; }

  // Where the type of the entry member now arriving is noted, or none.
  std::optional<Json::value_t>* EntryType() {
    if (stack_.empty() || stack_.back() != Level::Entry) return nullptr;
    SeenEntry& entry = seen.seenFiles.back();
    switch (key_) {
      case Key::Name:
        return &entry.name;
      case Key::Size:
        return &entry.size;
      case Key::Sha256:
        return &entry.sha256;
      case Key::Address:
        return &entry.address;
      case Key::Kind:
        return &entry.kind;
      default:
        return nullptr;
    }
  }

  // A value of `type` arrives where the current level expects one.
  void Arrives(Json::value_t type) {
    if (stack_.empty()) return;  // the root itself, not an object
    if (stack_.back() == Level::Files) {
      seen.seenFiles.push_back(SeenEntry{});
      seen.seenFiles.back().isObject = type == Json::value_t::object;
      seen.files.emplace_back();
      return;
    }
    if (stack_.back() == Level::Root && key_ == Key::Files) {
      seen.filesType = type;
      seen.seenFiles.clear();
      seen.files.clear();
      return;
    }
    if (std::optional<Json::value_t>* into = EntryType()) {
      *into = type;
      return;
    }
    if (Seen* into = Target()) into->type = type;
  }

  bool Scalar(Json::value_t type) {
    Arrives(type);
    return true;
  }

  bool Open(Json::value_t type) {
    if (stack_.size() >= kMaxJsonDepth) {
      tooDeep = true;
      return false;
    }
    Level level = Level::Skipped;
    if (stack_.empty()) {
      seen.rootIsObject = type == Json::value_t::object;
      level = seen.rootIsObject ? Level::Root : Level::Skipped;
    } else if (stack_.back() == Level::Files) {
      level = type == Json::value_t::object ? Level::Entry : Level::Skipped;
    } else if (stack_.back() == Level::Root && key_ == Key::Files && type == Json::value_t::array) {
      level = Level::Files;
    }
    if (!stack_.empty() && stack_.back() != Level::Skipped) Arrives(type);
    stack_.push_back(level);
    key_ = Key::Other;
    return true;
  }

  bool Close() {
    stack_.pop_back();
    key_ = Key::Other;
    return true;
  }

  std::vector<Level> stack_;
  Key key_ = Key::Other;
};

// Reads JSON text (RFC 8259, UTF-8, an optional byte order mark) and hands its parts to `Sink` as
// a SAX reader would, in one pass with no document and no per-character indirection: a
// manifest of thousands of files is read at every start. Containers nest iteratively, so depth
// costs no stack. Returns false for anything that is not exactly one JSON value, and as soon as
// `Sink` returns false, as the library's SAX reader does.
template <class Sink>
class JsonScanner {
 public:
  JsonScanner(std::string_view text, Sink& sink) : at_(text.data()), end_(text.data() + text.size()), sink_(sink) {
    if (end_ - at_ >= 3 && std::string_view(at_, 3) == "\xEF\xBB\xBF") at_ += 3;
  }

  bool Run() {
    std::vector<char> open;
    bool wantValue = true;
    for (;;) {
      Space();
      if (wantValue) {
        if (at_ == end_) return false;
        const char c = *at_;
        if (c == '{') {
          ++at_;
          if (!sink_.start_object(std::size_t(-1))) return false;
          Space();
          if (Eat('}')) {
            if (!sink_.end_object()) return false;
          } else {
            if (!Key()) return false;
            open.push_back('{');
            continue;
          }
        } else if (c == '[') {
          ++at_;
          if (!sink_.start_array(std::size_t(-1))) return false;
          Space();
          if (Eat(']')) {
            if (!sink_.end_array()) return false;
          } else {
            open.push_back('[');
            continue;
          }
        } else if (!Scalar()) {
          return false;
        }
        wantValue = false;
      }
      Space();
      if (open.empty()) return at_ == end_;
      if (Eat(',')) {
        Space();
        if (open.back() == '{' && !Key()) return false;
        wantValue = true;
      } else if (Eat(open.back() == '{' ? '}' : ']')) {
        if (!(open.back() == '{' ? sink_.end_object() : sink_.end_array())) return false;
        open.pop_back();
      } else {
        return false;
      }
    }
  }

 private:
  void Space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool Eat(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // "name": with the colon.
  bool Key() {
    if (!Eat('"') || !String(text_)) return false;
    Space();
    if (!Eat(':')) return false;
    return sink_.key(text_);
  }

  bool Scalar() {
    const char c = *at_;
    if (c == '"') {
      ++at_;
      if (!String(text_)) return false;
      return sink_.string(text_);
    }
    if (c == 't') return Literal("true") && sink_.boolean(true);
    if (c == 'f') return Literal("false") && sink_.boolean(false);
    if (c == 'n') return Literal("null") && sink_.null();
    return Number();
  }

  bool Number() {
    const char* start = at_;
    const bool negative = Eat('-');
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    const char* digitsEnd = at_;
    bool whole = true;
    if (Eat('.')) {
      whole = false;
      if (!Digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      whole = false;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!Digits()) return false;
    }
    if (whole) {
      // Integers that do not fit their type are floating-point numbers, as in the JSON library.
      std::uint64_t value = 0;
      bool fits = true;
      for (const char* p = start + (negative ? 1 : 0); p != digitsEnd; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        value = value * 10 + digit;
      }
      if (fits && !negative) return sink_.number_unsigned(value);
      if (fits && value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        return sink_.number_integer(static_cast<std::int64_t>(0 - value));
      }
    }
    return sink_.number_float(0.0, text_);
  }
  bool Digits() {
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start;
  }

  // After the opening quote, up to and including the closing one; escapes decoded, UTF-8 checked.
  bool String(std::string& out) {
    out.clear();
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && static_cast<unsigned char>(*at_) >= 0x20 && *at_ != '"' && *at_ != '\\' &&
             static_cast<unsigned char>(*at_) < 0x80) {
        ++at_;
      }
      out.append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!Escape(out)) return false;
      } else if (!Utf8(out)) {
        return false;
      }
    }
  }

  bool Escape(std::string& out) {
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!Hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!Eat('\\') || !Eat('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }
  bool Hex4(std::uint32_t& code) {
    if (end_ - at_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // One well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF).
  bool Utf8(std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(at_);
    const auto left = static_cast<std::size_t>(end_ - at_);
    auto next = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
      return i < left && p[i] >= low && p[i] <= high;
    };
    std::size_t length = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
      length = next(1) ? 2 : 0;
    else if (p[0] == 0xE0)
      length = next(1, 0xA0) && next(2) ? 3 : 0;
    else if ((p[0] >= 0xE1 && p[0] <= 0xEC) || p[0] == 0xEE || p[0] == 0xEF)
      length = next(1) && next(2) ? 3 : 0;
    else if (p[0] == 0xED)
      length = next(1, 0x80, 0x9F) && next(2) ? 3 : 0;
    else if (p[0] == 0xF0)
      length = next(1, 0x90) && next(2) && next(3) ? 4 : 0;
    else if (p[0] >= 0xF1 && p[0] <= 0xF3)
      length = next(1) && next(2) && next(3) ? 4 : 0;
    else if (p[0] == 0xF4)
      length = next(1, 0x80, 0x8F) && next(2) && next(3) ? 4 : 0;
    if (length == 0) return false;
    out.append(at_, length);
    at_ += length;
    return true;
  }

  const char* at_;
  const char* end_;
  Sink& sink_;
  std::string text_;
};

}  // namespace Korvel::Assets::detail
