// The built-in resource "ShowMsgBox": the launcher's message box of engine UI. Its layout by
// child index is what the launcher addresses:
//   0 panel / 2 dialog / 1 message text, 2 first button, 3 second button
//   0 panel / 3 progress view / 0 slider, 1 status line, 2 progress text

#include "korvel/common/Json.h"
#include "korvel/engine/Resources.h"

namespace {

constexpr const char* kShowMsgBox = R"json({
  "name": "ShowMsgBox",
  "components": [{"type": "Canvas", "fields": {"sortingOrder": 100}}, {"type": "RectTransform"}],
  "children": [{
    "name": "Panel",
    "components": [{"type": "RectTransform", "fields": {"anchorMin": {"x": 0, "y": 0}, "anchorMax": {"x": 1, "y": 1}}}],
    "children": [
      {"name": "Shade", "components": [{"type": "RectTransform"}]},
      {"name": "Frame", "components": [{"type": "RectTransform"}]},
      {"name": "Dialog", "active": false,
       "components": [{"type": "RectTransform", "fields": {"sizeDelta": {"x": 560, "y": 360}}}],
       "children": [
         {"name": "Title", "components": [{"type": "Text", "fields": {"text": "提示", "fontSize": 30, "alignment": 1}}]},
         {"name": "Message", "components": [{"type": "Text", "fields": {"text": "", "fontSize": 24, "alignment": 4}}]},
         {"name": "QuitButton", "components": [{"type": "Button"}],
          "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "退出游戏"}}]}]},
         {"name": "ConfirmButton", "components": [{"type": "Button"}],
          "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "下载更新"}}]}]}
       ]},
      {"name": "Progress", "active": false,
       "components": [{"type": "RectTransform", "fields": {"sizeDelta": {"x": 560, "y": 200}}}],
       "children": [
         {"name": "Bar", "components": [{"type": "Slider", "fields": {"minValue": 0, "maxValue": 1, "value": 0}}]},
         {"name": "Status", "components": [{"type": "Text", "fields": {"text": "", "fontSize": 22}}]},
         {"name": "Figures", "components": [{"type": "Text", "fields": {"text": "", "fontSize": 22}}]}
       ]}
    ]
  }]
})json";

// Loading the launcher makes the message box available by name.
const bool registered = [] {
  Engine::Resources::Register("ShowMsgBox", nlohmann::json::parse(kShowMsgBox));
  return true;
}();

}  // namespace
