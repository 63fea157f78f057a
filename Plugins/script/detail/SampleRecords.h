#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/channel/Records.h"

// The fixed sample records and texts the ready-made operations of QuickSdkEventHandle send.
// Every call builds new records, so two calls never share one.
namespace QuickSdkSamples {

inline constexpr const char* kOrderId = "sample-order-0001";
inline constexpr const char* kRoleName = "测试角色";
inline constexpr const char* kShareAddress = "https://example.com/share";

/// The function number and parameters `onLogin` sends after `login()`.
inline constexpr std::int32_t kLoginParamsFunction = 217;
std::vector<std::string> LoginParams();

std::shared_ptr<Channel::OrderInfo> MakeOrder();

/// The sample role with its first nine fields (`serverName` to `partyName`), the rest none.
std::shared_ptr<Channel::GameRoleInfo> MakeShortRole();

/// The sample role with all seventeen fields, with `gameRoleID` set to `roleId`.
std::shared_ptr<Channel::GameRoleInfo> MakeFullRole(const std::string& roleId);

std::shared_ptr<Channel::ShareInfo> MakeShare();

}  // namespace QuickSdkSamples
