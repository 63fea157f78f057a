/*
 * Loads a small dialog from a JSON scene description and checks how its button, slider, input
 * field, canvas and rect transform behave. Each test instantiates the dialog anew and reaches the
 * widgets by child index, so the order of the children in the JSON matters. Methods named in the
 * scene and listeners added in code append to one shared trace, which makes the order of their
 * calls visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/RectTransform.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::GameObject;
using nlohmann::json;

// Panel's handlers capture nothing, so they reach the running test's trace through this pointer;
// SetUp sets it before any click.
std::vector<std::string>* calls = nullptr;

class Panel : public Engine::Component {
 public:
  Panel() {
    // The scene finds these methods by string, so the names must match the "method" entries in the
    // JSON.
    DeclareMethod("OnOk", [] { calls->push_back("scene OnOk"); });
    DeclareMethod("Say", [](const std::string& text) { calls->push_back("scene Say " + text); });
  }
};

class EngineUiTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    calls = &trace;
    Engine::ComponentRegistry::Register<Panel>("TestPanel");
    // References are resolved by id, even to a component further down the tree, as "entryText" is.
    // The second onClick entry targets the object "root", not a component, yet Say is found on the
    // panel attached to it.
    Engine::Resources::Register("Dialog", json::parse(R"({
      "name": "Dialog", "id": "root",
      "components": [{"type": "Canvas"}, {"type": "RectTransform", "fields": {"pivot": {"x": 0, "y": 1}}},
                     {"type": "TestPanel", "id": "panel"}],
      "children": [
        {"name": "Ok", "components": [{"type": "Button", "fields": {"onClick": [
            {"target": {"ref": "panel"}, "method": "OnOk"},
            {"target": {"ref": "root"}, "method": "Say", "argument": "hi"}]}}],
         "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "确定", "fontSize": 20}}]}]},
        {"name": "Progress", "components": [{"type": "Slider", "fields": {"value": 0.25}}]},
        {"name": "Entry", "components": [{"type": "InputField", "fields": {"textComponent": {"ref": "entryText"}, "characterLimit": 3}}],
         "children": [{"name": "Text", "components": [{"type": "Text", "id": "entryText", "fields": {"alignment": 4, "color": {"r": 1, "g": 0, "b": 0, "a": 0.5}}}]}]}
      ]})"));
  }
  std::vector<std::string> trace;
};

TEST_F(EngineUiTest, RemovingCodeListenersKeepsTheScenesListeners) {
  auto dialog = Engine::Instantiate(Engine::Resources::Load("Dialog"));
  auto ok = dialog->GetChild(0)->GetComponent<Engine::Button>();
  ASSERT_NE(ok, nullptr);
  // Counts the scene's two onClick entries.
  EXPECT_EQ(ok->onClick.GetPersistentEventCount(), 2u);
  EXPECT_EQ(ok->Label(), "确定");
  ok->onClick.AddListener([this] { trace.push_back("code 1"); });
  ok->onClick.AddListener([this] { trace.push_back("code 2"); });
  EXPECT_TRUE(ok->Click());
  EXPECT_EQ(trace, (std::vector<std::string>{"scene OnOk", "scene Say hi", "code 1", "code 2"}));

  trace.clear();
  ok->onClick.RemoveAllListeners();
  ok->onClick.AddListener([this] { trace.push_back("code 3"); });
  ok->Click();
  EXPECT_EQ(trace, (std::vector<std::string>{"scene OnOk", "scene Say hi", "code 3"}));

  trace.clear();
  // The object is activated again before interactable is cleared, so each condition is shown to
  // block the click by itself.
  ok->gameObject()->SetActive(false);
  EXPECT_FALSE(ok->Click());
  ok->gameObject()->SetActive(true);
  ok->interactable = false;
  EXPECT_FALSE(ok->Click());
  EXPECT_TRUE(trace.empty());
}

TEST_F(EngineUiTest, SliderClampsAndReportsChanges) {
  auto dialog = Engine::Instantiate(Engine::Resources::Load("Dialog"));
  auto slider = dialog->GetChild(1)->GetComponent<Engine::Slider>();
  EXPECT_FLOAT_EQ(slider->value(), 0.25f);
  std::vector<float> seen;
  slider->onValueChanged.AddListener([&](float value) { seen.push_back(value); });
  slider->SetValue(0.5f);
  // Setting the value it already has reports nothing; 7 is then clamped to 1 and -1 to 0, so four
  // calls give three reports.
  slider->SetValue(0.5f);
  slider->SetValue(7);
  slider->SetValue(-1);
  EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f, 0.0f}));
}

TEST_F(EngineUiTest, InputFieldShowsItsTextAndReportsEveryChange) {
  auto dialog = Engine::Instantiate(Engine::Resources::Load("Dialog"));
  auto input = dialog->GetChild(2)->GetComponent<Engine::InputField>();
  ASSERT_NE(input->textComponent, nullptr);
  // The scene stores the alignment as the number 4.
  EXPECT_EQ(input->textComponent->alignment, Engine::TextAnchor::MiddleCenter);
  EXPECT_EQ(input->textComponent->color, (Engine::Color{1, 0, 0, 0.5f}));
  std::vector<std::string> seen;
  input->onValueChanged.AddListener([&](const std::string& text) { seen.push_back(text); });
  input->SetText("ab");
  // Typing replaces "ab" rather than adding to it: of the four characters the first three stay,
  // nine bytes in UTF-8.
  input->Type("汉字文本");  // the limit counts characters, not bytes
  // This equals the text already held, so no third report follows.
  input->SetText("汉字文");
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "汉字文"}));
  EXPECT_EQ(input->textComponent->text, "汉字文");
}

TEST_F(EngineUiTest, CanvasAndRectTransformSettings) {
  auto dialog = Engine::Instantiate(Engine::Resources::Load("Dialog"));
  auto canvas = dialog->GetComponent<Engine::Canvas>();
  auto rect = dialog->GetComponent<Engine::RectTransform>();
  ASSERT_TRUE(canvas && rect);
  EXPECT_EQ(canvas->worldCamera, nullptr);
  EXPECT_EQ(rect->pivot, (Engine::Vector2{0, 1}));
  auto camera = GameObject::Create("camera")->AddComponent<Engine::Camera>();
  canvas->worldCamera = camera;
  rect->sizeDelta = {320, 48};
  // A second lookup sees the new size, so GetComponent hands out the attached component itself and
  // not a copy.
  EXPECT_EQ(dialog->GetComponent<Engine::RectTransform>()->sizeDelta, (Engine::Vector2{320, 48}));
}

}  // namespace
