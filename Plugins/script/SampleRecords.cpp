/*
 * Builds the fixed sample data that QuickSdkEventHandle sends to the channel SDK. Each call
 * returns a newly allocated record, so a receiver may keep or change it without affecting the next
 * request.
 */
#include "detail/SampleRecords.h"

namespace QuickSdkSamples {

using Channel::GameRoleInfo;
using Channel::OrderInfo;
using Channel::ShareInfo;

namespace {

// Shared by both role builders, so a change here reaches payment and customer service as well as
// the role reports.
void FillFirstNine(GameRoleInfo& role, const std::string& roleId) {
  role.serverName = "火星服务器";
  role.serverID = "1";
  role.gameRoleName = kRoleName;
  role.gameRoleID = roleId;
  role.gameRoleBalance = "0";
  role.vipLevel = "1";
  role.gameRoleLevel = "1";
  role.partyName = "同济会";
  role.roleCreateTime = "roleCreateTime";
}

}  // namespace

std::vector<std::string> LoginParams() { return {"1", "分享title", "分享content", "分享图片的地址path"}; }

std::shared_ptr<OrderInfo> MakeOrder() {
  auto order = std::make_shared<OrderInfo>();
  order->goodsID = "1";
  order->goodsName = "勾玉";
  order->goodsDesc = "10个勾玉";
  order->quantifier = "个";
  order->cpOrderID = kOrderId;
  order->callbackUrl = "";
  order->extrasParams = "extparma";
  // The price is kept in single precision, as the channel's order form holds it.
  order->price = static_cast<double>(0.1f);
  // The total for the whole order: 10 pieces at 0.1 make 1.0. Price, count and amount, and the 10
  // in the description, have to change together.
  order->amount = 1.0;
  order->count = 10;
  return order;
}

std::shared_ptr<GameRoleInfo> MakeShortRole() {
  auto role = std::make_shared<GameRoleInfo>();
  FillFirstNine(*role, "11111");
  return role;
}

// Adds eight fields to the nine of the short role. Callers choose the id: 000001 when creating a
// role, 11111 when entering the game or updating.
std::shared_ptr<GameRoleInfo> MakeFullRole(const std::string& roleId) {
  auto role = std::make_shared<GameRoleInfo>();
  FillFirstNine(*role, roleId);
  role->profession = "法师";
  role->gameRoleGender = "男";
  role->gameRolePower = "38";
  role->partyId = "1100";
  role->professionId = "11";
  role->partyRoleId = "1";
  role->partyRoleName = "帮主";
  role->friendlist = "无";
  return role;
}

std::shared_ptr<ShareInfo> MakeShare() {
  auto share = std::make_shared<ShareInfo>();
  share->title = "这是标题";
  share->content = "这是描述";
  share->imgPath = kShareAddress;
  share->imgUrl = kShareAddress;
  share->url = kShareAddress;
  share->type = "url_link";
  share->shareTo = "0";
  share->extenal = "extenal";
  return share;
}

}  // namespace QuickSdkSamples
