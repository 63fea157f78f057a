/*
 * Checks the overlay that CreaWebInput lays over a toolkit form: an engine input field made from a
 * JSON resource, wrapped in a holder and inserted next to the form, which is then hidden. The
 * fixture registers the shipped resource and puts a form with distinctive values between two
 * siblings, so wrong placement or a missed copy shows. Later tests pass a form without a parent,
 * or register damaged copies of the resource, and check what is left behind after the failure.
 * Changes reach the caller only through the action given at creation.
 */
#include "WebGLIPutCom/WebGLInputField.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/RectTransform.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Graph.h"
#include "korvel/ui/Stage.h"
#include "korvel/ui/TextField.h"

namespace {

using nlohmann::json;

// Parses the file anew on each call, so a test may damage its copy freely. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value; if the file is missing, the parse then
// throws on the empty input.
json ShippedResource() {
  std::ifstream file(std::string(KORVEL_TEST_RESOURCES_DIR) + "/WebGlInputPre.prefab.json");
  EXPECT_TRUE(file.good()) << "the build did not deploy WebGlInputPre";
  return json::parse(file);
}

// Returns a reference into the document passed in, so edits through it change that document, which
// must outlive the reference. It throws when nothing matches, so a case cannot pass merely because
// its target was absent.
json& ComponentOf(json& object, const std::string& type) {
  for (auto& component : object["components"]) {
    if (component["type"] == type) return component;
  }
  throw std::logic_error("no component " + type);
}

// Removes the first match and returns at once, since erasing invalidates the iterator the loop
// would go on using.
void EraseComponent(json& object, const std::string& type) {
  auto& list = object["components"];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)["type"] == type) {
      list.erase(it);
      return;
    }
  }
  throw std::logic_error("no component " + type);
}

// The resource's input field object: the one the overlay component refers to.
json& InputObject(json& root) {
  // Follows the reference by id and looks among the root's direct children only. A child without
  // an id compares as a JSON null and so does not match a real id.
  const auto id = ComponentOf(root, "WebGLInputFieldCom")["fields"]["InputTextField"]["ref"];
  for (auto& child : root["children"]) {
    if (child.value("id", json()) == id) return child;
  }
  throw std::logic_error("no input field object");
}

class WebGLInputFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    // Keeps errors and exceptions only, so ordinary log lines and warnings do not upset the tests
    // that expect this list to be empty.
    Engine::Debug::logMessageReceived += [this](const std::string& message, const std::string&, Engine::LogType type) {
      if (type == Engine::LogType::Error || type == Engine::LogType::Exception) errors.push_back(message);
    };
    Engine::Resources::Register(WebGLInputField::ResourceName, ShippedResource());

    // A toolkit component holding a label, the form and a button-like element after it.
    parent->AddChild(std::make_shared<Ui::TextField>());
    // The form sits at index 1 of 3, so an overlay wrongly put first or last would be noticed.
    parent->AddChild(form);
    parent->AddChild(std::make_shared<Ui::Element>());
    form->SetText("secret");
    form->maxLength = 4;
    form->displayAsPassword = true;
    // The two pivot values differ, as do width and height below, so swapped axes would show up in
    // the comparisons.
    form->SetPivot(0.25f, 0.75f);
    form->SetSize(300, 48);
    form->SetPosition(12, 34, 2);
    form->textFormat.size = 31;
    form->textFormat.color = {0.1f, 0.2f, 0.3f, 0.4f};
    form->textFormat.align = Ui::AlignType::Center;
    form->textFormat.font = "Serif";
  }
  void TearDown() override { Engine::Player::Reset(); }

  // The action keeps a reference to the vector, so the vector has to live as long as text may
  // still change in the overlay.
  std::shared_ptr<WebGLInputFieldCom> Cover(std::vector<std::string>& heard) {
    return WebGLInputField::CreaWebInput(form, [&heard](const std::string& text) { heard.push_back(text); });
  }

  std::shared_ptr<Ui::Container> parent = std::make_shared<Ui::Container>();
  std::shared_ptr<Ui::TextInput> form = std::make_shared<Ui::TextInput>();
  std::vector<std::string> errors;
};

// Instantiates the resource directly, without CreaWebInput, to show which links waking sets up
// alone: camera and rectangle are there, while the holder stays null until the overlay is placed
// over a form.
TEST_F(WebGLInputFieldTest, WakingDrawsWithTheStageCameraAndTakesItsOwnRectangle) {
  auto overlay = Engine::Instantiate<WebGLInputFieldCom>(Engine::Resources::Load(WebGLInputField::ResourceName));
  ASSERT_NE(overlay, nullptr);
  auto object = overlay->gameObject();
  EXPECT_EQ(object->GetComponent<Engine::Canvas>()->worldCamera, Ui::StageCamera::main());
  EXPECT_NE(Ui::StageCamera::main(), nullptr);
  EXPECT_EQ(overlay->RectFrame, object->GetComponent<Engine::RectTransform>());
  ASSERT_NE(overlay->InputTextField, nullptr);
  EXPECT_NE(overlay->InputTextField->textComponent, nullptr);
  EXPECT_EQ(overlay->holder, nullptr);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WebGLInputFieldTest, GraphIsTheFormsNextSiblingWithItsPlace) {
  // Tries the form as first, middle and last child. The index applies after the form has been
  // taken out, so 2 puts it at the end, where the overlay must be appended at 3.
  for (std::size_t at : {0u, 1u, 2u}) {
    SCOPED_TRACE("form at child index " + std::to_string(at));
    parent->RemoveChild(form);
    parent->AddChildAt(form, at);
    const auto children_before = parent->numChildren();
    std::vector<std::string> heard;

    auto overlay = Cover(heard);

    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->holder, nullptr);
    EXPECT_EQ(parent->numChildren(), children_before + 1);
    EXPECT_EQ(parent->GetChildIndex(form), static_cast<int>(at));
    EXPECT_EQ(parent->GetChildAt(at + 1), overlay->holder);
    EXPECT_EQ(overlay->holder->parent(), parent);

    EXPECT_EQ(overlay->holder->pivot(), (Engine::Vector2{0.25f, 0.75f}));
    EXPECT_EQ(overlay->holder->size(), (Engine::Vector2{300, 48}));
    EXPECT_EQ(overlay->holder->position(), (Engine::Vector3{12, 34, 2}));
    ASSERT_NE(overlay->holder->nativeObject(), nullptr);
    // The holder only wraps the overlay's game object. In the engine's own hierarchy that object
    // stays at the root, as the next line checks.
    EXPECT_EQ(overlay->holder->nativeObject()->wrapTarget(), overlay->gameObject());
    EXPECT_EQ(overlay->gameObject()->parent(), nullptr);

    EXPECT_EQ(overlay->RectFrame->pivot, (Engine::Vector2{0.25f, 0.75f}));
    EXPECT_EQ(overlay->RectFrame->sizeDelta, (Engine::Vector2{300, 48}));
    EXPECT_FALSE(form->visible());

    // The next round starts from a clean parent.
    parent->RemoveChild(overlay->holder);
    // Creating the overlay hid the form. Without showing it again, the visibility check in the
    // next round would pass without proving anything.
    form->SetVisible(true);
  }
}

TEST_F(WebGLInputFieldTest, TextTakesTheFormsAlignmentSizeAndColourAlwaysVerticallyMiddle) {
  struct Case {
    Ui::AlignType align;
    Engine::TextAnchor expected;
  };
  // The value 7 matches none of the three alignments above it and is expected to end up on the
  // right, so Right also acts as the fallback.
  const Case cases[] = {
      {Ui::AlignType::Left, Engine::TextAnchor::MiddleLeft},
      {Ui::AlignType::Center, Engine::TextAnchor::MiddleCenter},
      {Ui::AlignType::Right, Engine::TextAnchor::MiddleRight},
      {static_cast<Ui::AlignType>(7), Engine::TextAnchor::MiddleRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    form->textFormat.align = c.align;
    std::vector<std::string> heard;
    // Overlays from earlier rounds stay on the form; that does no harm because only the text of
    // the newest one is read.
    auto text = Cover(heard)->InputTextField->textComponent;
    EXPECT_EQ(text->alignment, c.expected);
    EXPECT_EQ(text->fontSize, 31);
    EXPECT_EQ(text->color, (Engine::Color{0.1f, 0.2f, 0.3f, 0.4f}));
  }
}

TEST_F(WebGLInputFieldTest, OverlayStartsWithTheResourcesContentNotTheForms) {
  const auto resource = ShippedResource();
  json copy = resource;
  // Expected values are read from the resource and not written out here, so editing its text or
  // character limit does not break the test. The reference points into the copy, which is not
  // const because ComponentOf needs a mutable document.
  const auto& stored_input = ComponentOf(InputObject(copy), "InputField")["fields"];
  std::vector<std::string> heard;

  auto overlay = Cover(heard);

  auto& input = *overlay->InputTextField;
  EXPECT_EQ(input.text(), stored_input.value("text", std::string()));
  EXPECT_EQ(input.textComponent->text, input.text());
  // The form's text, length limit and password flag are not carried over to the overlay; only
  // place and text style are.
  EXPECT_NE(input.text(), "secret");
  EXPECT_EQ(input.characterLimit, stored_input.value("characterLimit", 0));
  EXPECT_NE(input.textComponent->font, "Serif");
  // Setting up the overlay must not count as a change, or the caller would hear text that no one
  // typed.
  EXPECT_TRUE(heard.empty());
  // The form keeps everything but its visibility.
  EXPECT_EQ(form->text(), "secret");
  EXPECT_EQ(form->maxLength, 4);
  EXPECT_TRUE(form->displayAsPassword);
}

TEST_F(WebGLInputFieldTest, OnlyTheActionHearsChanges) {
  std::vector<std::string> heard;
  auto overlay = Cover(heard);

  // Type replaces the whole text instead of appending: after "hel" and "hello" the action hears
  // "hello", not "helhello". Clearing the field counts as a change and is reported as an empty
  // string.
  overlay->InputTextField->Type("hel");
  overlay->InputTextField->Type("hello");
  overlay->InputTextField->SetText("hello");  // no change, nothing to report
  overlay->InputTextField->SetText("");

  EXPECT_EQ(heard, (std::vector<std::string>{"hel", "hello", ""}));
  // The form is not kept in step with the overlay, so a caller who wants the text there has to
  // copy it in the action.
  EXPECT_EQ(form->text(), "secret");
}

TEST_F(WebGLInputFieldTest, TwoOverlaysOnOneFormStackAboveItEachWithItsOwnAction) {
  std::vector<std::string> heard_first;
  std::vector<std::string> heard_second;
  auto first = Cover(heard_first);
  auto second = Cover(heard_second);

  ASSERT_NE(first, second);
  EXPECT_NE(first->gameObject(), second->gameObject());
  EXPECT_NE(first->holder, second->holder);
  // Three original children plus one holder for each overlay. Each holder goes in at the form's
  // index plus one, so the second takes index 2 and pushes the first to 3.
  EXPECT_EQ(parent->numChildren(), 5u);
  EXPECT_EQ(parent->GetChildIndex(form), 1);
  EXPECT_EQ(parent->GetChildAt(2), second->holder);  // the newer one directly above the form
  EXPECT_EQ(parent->GetChildAt(3), first->holder);

  first->InputTextField->Type("one");
  second->InputTextField->Type("two");
  EXPECT_EQ(heard_first, (std::vector<std::string>{"one"}));
  EXPECT_EQ(heard_second, (std::vector<std::string>{"two"}));
}

// Covers a form with no parent and a null form. Both throw after the resource has been
// instantiated, so each call leaves one instance behind.
TEST_F(WebGLInputFieldTest, FormWithoutParentFailsAndLeavesTheInstanceUnplacedAtTheRoot) {
  auto orphan = std::make_shared<Ui::TextInput>();
  orphan->textFormat.align = Ui::AlignType::Right;
  bool heard = false;
  for (const auto& target : {orphan, std::shared_ptr<Ui::TextInput>()}) {
    SCOPED_TRACE(target ? "parentless form" : "no form");
    // Counted anew in each round, because the instance left by the first failure is still there in
    // the second.
    const auto before = Engine::Object::FindObjectsOfType<WebGLInputFieldCom>().size();

    EXPECT_THROW(WebGLInputField::CreaWebInput(target, [&heard](const std::string&) { heard = true; }),
                 Korvel::NullReferenceError);

    auto overlays = Engine::Object::FindObjectsOfType<WebGLInputFieldCom>();
    ASSERT_EQ(overlays.size(), before + 1);
    auto& left = overlays.back();
    EXPECT_EQ(left->gameObject()->parent(), nullptr);
    EXPECT_EQ(left->holder, nullptr);
    EXPECT_EQ(left->InputTextField->onValueChanged.GetListenerCount(), 0u);
    // The orphan asks for Right, so a MiddleRight here would mean that styling ran before the
    // parent was checked.
    EXPECT_NE(left->InputTextField->textComponent->alignment, Engine::TextAnchor::MiddleRight);
    // Typing into the leftover field backs up the listener count: the action must stay silent.
    left->InputTextField->Type("ignored");
  }
  EXPECT_FALSE(heard);
  EXPECT_TRUE(orphan->visible());
}

TEST_F(WebGLInputFieldTest, ResourceWithoutItsPartsFailsBeforeTouchingTheForm) {
  struct Case {
    const char* label;
    std::function<void(json&)> breakIt;
    // Tells whether the instance outlives the failure. It is false only where the overlay
    // component itself is missing; then not even the input field may remain.
    bool instanceStays;
  };
  const Case cases[] = {
      {"no canvas", [](json& root) { EraseComponent(root, "Canvas"); }, true},
      {"no rectangle transform", [](json& root) { EraseComponent(root, "RectTransform"); }, true},
      {"no input field", [](json& root) { ComponentOf(root, "WebGLInputFieldCom")["fields"].erase("InputTextField"); },
       true},
      {"input field without text component",
       [](json& root) { ComponentOf(InputObject(root), "InputField")["fields"].erase("textComponent"); }, true},
      {"no overlay component", [](json& root) { EraseComponent(root, "WebGLInputFieldCom"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes what the round before left behind, so the counts below can be exactly 0 or 1. The
    // damaged resource is registered after this reset.
    Engine::Player::Reset();
    json broken = ShippedResource();
    c.breakIt(broken);
    Engine::Resources::Register(WebGLInputField::ResourceName, broken);
    bool heard = false;

    EXPECT_THROW(WebGLInputField::CreaWebInput(form, [&heard](const std::string&) { heard = true; }),
                 Korvel::NullReferenceError);

    EXPECT_TRUE(form->visible());
    // No holder was added and the form is still visible, so a failure in the resource's parts must
    // come before any change to the toolkit side.
    EXPECT_EQ(parent->numChildren(), 3u);
    EXPECT_EQ(Engine::Object::FindObjectsOfType<WebGLInputFieldCom>().size(), c.instanceStays ? 1u : 0u);
    EXPECT_EQ(Engine::Object::FindObjectsOfType<Engine::InputField>().size(), c.instanceStays ? 1u : 0u);
    // Runs no rounds for the case where nothing stays behind.
    for (const auto& input : Engine::Object::FindObjectsOfType<Engine::InputField>()) {
      EXPECT_EQ(input->onValueChanged.GetListenerCount(), 0u);
      input->Type("ignored");
    }
    EXPECT_FALSE(heard);
  }
}

TEST_F(WebGLInputFieldTest, WakingWithoutACanvasIsLoggedByTheEngine) {
  json broken = ShippedResource();
  EraseComponent(broken, "Canvas");
  Engine::Resources::Register(WebGLInputField::ResourceName, broken);
  std::vector<std::string> heard;

  EXPECT_THROW(Cover(heard), Korvel::NullReferenceError);
  // The failure shows twice: the engine logs one error while waking the component, and the caller
  // still gets the exception. The logged message has to mention the canvas, so that the cause can
  // be found from the log.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.front().find("canvas"), std::string::npos);
}

}  // namespace
