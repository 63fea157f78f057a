/*
 * Keeps display titles for requests, broadcasts and error codes in three separate process-wide
 * dictionaries, so one number can have a different title in each. The Mapping calls fill them and
 * hand the number back, which lets a constant be defined and titled in one expression. The title
 * getters read them, and `ClearTitles` empties all three.
 */
#include "korvel/sdk/CmdKit.h"

#include "korvel/common/Errors.h"
#include "korvel/sdk/TitleDictionary.h"

namespace Korvel::Sdk {

// Inserting never overwrites: if 5 is added as "login" and later as "logout", `Get` still returns
// "login" until the dictionary is cleared.
void TitleDictionary::Add(std::int32_t cmdMerge, std::string value) { _map.insert({cmdMerge, std::move(value)}); }

// Returns a copy, made while the accessor still holds the entry; an unknown key gives "..." rather
// than an error.
std::string TitleDictionary::Get(std::int32_t cmdMerge) const {
  decltype(_map)::const_accessor found;
  if (_map.find(found, cmdMerge)) return found->second;
  return "...";
}

namespace {

struct Dictionaries {
  TitleDictionary RequestDictionary;
  TitleDictionary BroadcastDictionary;
  TitleDictionary ErrorCodeDictionary;
};

// Built on first use, so a Mapping call made while another source file initializes its statics
// finds the dictionaries ready.
Dictionaries& TheDictionaries() {
  static Dictionaries dictionaries;
  return dictionaries;
}

// Building a `std::string` from a null pointer is undefined, hence the check first.
std::string TitleOf(const char* title) {
  if (title == nullptr) throw Korvel::ArgumentNullError("title");
  return title;
}

}  // namespace

std::string CmdKit::ToString(std::int32_t cmdMerge) {
  return "cmd:" + std::to_string(GetCmd(cmdMerge)) + "-" + std::to_string(GetSubCmd(cmdMerge));
}

std::int32_t CmdKit::MappingRequest(std::int32_t cmdMerge, std::string title) {
  TheDictionaries().RequestDictionary.Add(cmdMerge, std::move(title));
  return cmdMerge;
}

std::int32_t CmdKit::MappingBroadcast(std::int32_t cmdMerge, std::string title) {
  TheDictionaries().BroadcastDictionary.Add(cmdMerge, std::move(title));
  return cmdMerge;
}

std::int32_t CmdKit::MappingErrorCode(std::int32_t errorCode, std::string title) {
  TheDictionaries().ErrorCodeDictionary.Add(errorCode, std::move(title));
  return errorCode;
}

// `TitleOf` returns a `std::string`, so this call picks the other overload and does not recurse.
std::int32_t CmdKit::MappingRequest(std::int32_t cmdMerge, const char* title) {
  return MappingRequest(cmdMerge, TitleOf(title));
}
std::int32_t CmdKit::MappingBroadcast(std::int32_t cmdMerge, const char* title) {
  return MappingBroadcast(cmdMerge, TitleOf(title));
}
std::int32_t CmdKit::MappingErrorCode(std::int32_t errorCode, const char* title) {
  return MappingErrorCode(errorCode, TitleOf(title));
}

std::string CmdKit::GetRequestTitle(std::int32_t cmdMerge) { return TheDictionaries().RequestDictionary.Get(cmdMerge); }
std::string CmdKit::GetBroadcastTitle(std::int32_t cmdMerge) {
  return TheDictionaries().BroadcastDictionary.Get(cmdMerge);
}
std::string CmdKit::GetErrorCodeTitle(std::int32_t errorCode) {
  return TheDictionaries().ErrorCodeDictionary.Get(errorCode);
}

void CmdKit::ClearTitles() {
  Dictionaries& dictionaries = TheDictionaries();
  dictionaries.RequestDictionary.Clear();
  dictionaries.BroadcastDictionary.Clear();
  dictionaries.ErrorCodeDictionary.Clear();
}

}  // namespace Korvel::Sdk
