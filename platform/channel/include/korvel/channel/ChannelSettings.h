#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/channel/Records.h"
#include "korvel/common/Record.h"

namespace Channel {

/// One answer of the simulated channel to an initialisation request.
struct InitOutcome {
  bool success = true;
  Text errMsg;  ///< the failure text handed to `onInitFailed`

  KORVEL_RECORD(InitOutcome, success, errMsg)
};

/// The answer of the simulated channel to a login: the account, or the failure text.
struct LoginOutcome {
  bool success = true;
  Text errMsg;
  Text uid = "10001";
  Text userName = "player10001";
  Text token = "sim-login-token";

  KORVEL_RECORD(LoginOutcome, success, errMsg, uid, userName, token)
};

/// How the simulated device channel answers, read from a JSON channel-settings file.
///
/// Every member is optional in the file; an absent one keeps the default below, which is a
/// channel where everything succeeds. Example:
///
///     { "init": [ {"success": false, "errMsg": "offline"}, {"success": true} ],
///       "login": {"uid": "42", "userName": "abc", "token": "t"},
///       "pay": ["cancel", "success"], "privacy": "agree", "hasExitDialog": false,
///       "deviceId": "dev-1", "channelType": 7, "config": {"appKey": "v"},
///       "supportedFunctions": [101, 109], "goodsInfos": "[]" }
struct ChannelSettings {
  /// Outcomes of `init` and `reInit`, used one per request in order; once used up, every
  /// further request succeeds.
  std::vector<InitOutcome> init;
  /// The outcome of every `login`.
  LoginOutcome login;
  /// Outcomes of `pay`, one per payment in order: "success", "failed" or "cancel"; once used
  /// up, every further payment succeeds.
  std::vector<std::string> pay;
  /// What the user does with the privacy prompt: "agree" or "refuse".
  std::string privacy = "agree";
  /// The answer of `isChannelHasExitDialog`.
  bool hasExitDialog = true;
  /// The answer of `getDeviceId`; null in the file answers no text.
  Text deviceId = "sim-device-0001";
  /// The answer of `channelType`.
  std::int32_t channelType = 0;
  /// The answers of `getConfigValue` by key; a key not listed answers no text.
  std::map<std::string, std::string> config;
  /// The function numbers `isFunctionSupported` answers yes for.
  std::vector<std::int32_t> supportedFunctions;
  /// The text `onSucceed` carries after a goods-information query of a supported function
  /// (null in the file: empty text).
  Text goodsInfos = "[]";

  KORVEL_RECORD(ChannelSettings, init, login, pay, privacy, hasExitDialog, deviceId, channelType, config,
                supportedFunctions, goodsInfos)

  /// Reads settings from JSON text. Throws `Korvel::DecodingError` for text that is not a JSON
  /// object of this shape, or for an unknown pay or privacy outcome.
  static ChannelSettings Parse(std::string_view json);

  /// Reads settings from a file. Throws `Korvel::DecodingError` as `Parse` does and when the
  /// file cannot be read.
  static ChannelSettings Load(const std::filesystem::path& path);
};

}  // namespace Channel
