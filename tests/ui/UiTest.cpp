/*
 * Checks UI packages and the objects built from them, from JSON through to clicks, text entry and
 * focus. Views come from the `Loading` package on disk or from JSON written into the test, and are
 * then driven through the calls a program would use. Packages, the stage's focus and its camera
 * are reached through static calls, so they are shared state: the fixture resets the engine first
 * and then clears the packages before each test. Broken input is expected to end in a typed
 * exception, a null object or a logged error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Graph.h"
#include "korvel/ui/Package.h"
#include "korvel/ui/Panel.h"
#include "korvel/ui/Stage.h"
#include "korvel/ui/TextField.h"

namespace {

using Korvel::Testing::EngineFixture;
using nlohmann::json;

class UiTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Ui::Package::RemoveAllPackages();
    Ui::Package::AddSearchPath(KORVEL_UI_PACKAGES_DIR);
  }
};

TEST_F(UiTest, TheStartScenesLoadingViewHasTheLayoutTheLauncherBindsTo) {
  Engine::SceneManager::LoadSceneFromJson("start", json::parse(R"({"objects": [
    {"name": "UIPanel", "components": [{"type": "UIPanel", "fields": {"packagePath": "Loading", "componentName": "LoadingView"}}]}
  ]})"));
  auto panel = Engine::Object::FindObjectOfType<Ui::Panel>();
  ASSERT_NE(panel, nullptr);
  auto view = panel->ui();
  ASSERT_NE(view, nullptr);
  auto page = view->GetControllerAt(0);
  // Controllers and children are taken by position, so reordering the view in its package breaks
  // this test even when each name stays the same.
  auto hint = view->GetChildAt(4)->AsContainer();
  ASSERT_NE(hint, nullptr);
  auto state = hint->GetControllerAt(0);
  auto update = hint->GetChildAt(2)->AsButton();
  auto quit = hint->GetChildAt(3)->AsButton();
  ASSERT_TRUE(update && quit);
  EXPECT_EQ(state->pageCount(), 4u);

  // The hint box shows only on page 1 of the view; its texts follow its own controller.
  EXPECT_FALSE(hint->IsShown());
  // The button sits inside the hidden hint box, so the click is turned down; the same call
  // succeeds below, once page 1 shows the box.
  EXPECT_FALSE(quit->FireClick());
  page->SetSelectedIndex(1);
  EXPECT_TRUE(hint->IsShown());
  std::vector<std::string> shown;
  for (const auto& child : hint->children()) {
    if (auto text = child->AsTextField(); text && text->IsShown()) shown.push_back(text->name);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"heading"}));
  state->SetSelectedIndex(3);
  EXPECT_TRUE(hint->GetChild("noConnection")->IsShown());
  EXPECT_FALSE(hint->GetChild("tooOld")->IsShown());

  int quits = 0;
  quit->onClick += [&] { ++quits; };
  EXPECT_TRUE(quit->FireClick());
  EXPECT_EQ(quits, 1);
  // The view's controller has pages 0 and 1 only, so index 2 is refused rather than clamped.
  EXPECT_THROW(page->SetSelectedIndex(2), Korvel::ArgumentError);
}

TEST_F(UiTest, AnUnknownPackageOrComponentLeavesThePanelEmptyWithAnError) {
  auto holder = Engine::GameObject::Create("panel");
  auto panel = std::make_shared<Ui::Panel>();
  panel->packagePath = "NoSuchPackage";
  // Attaching builds the view at once: the result and the one logged error are checked with no
  // frame run in between.
  holder->Attach(panel);
  EXPECT_EQ(panel->ui(), nullptr);
  EXPECT_EQ(Messages(Engine::LogType::Error).size(), 1u);
  EXPECT_EQ(Ui::Package::CreateObject("Loading", "Nothing"), nullptr);
}

TEST_F(UiTest, AMalformedComponentIsADecodingError) {
  const char* const components[] = {
      // a visibility rule that names no controller
      R"({"controllers": [{"name": "c1"}], "children": [{"type": "graph", "shownOn": {"pages": [1]}}]})",
      R"({"controllers": [{"name": "c1"}], "children": [{"type": "graph", "shownOn": 3}]})",
      // a controller whose selected page is none of its pages
      R"({"controllers": [{"name": "c1", "pages": ["a", "b"], "selected": 2}]})",
      R"({"controllers": [{"name": "c1", "selected": -1}]})",
      // a component that is not an object, or whose common fields have the wrong kind
      R"(5)",
      R"(["Main"])",
      R"({"name": 7})",
      R"({"children": [{"type": "text", "x": "left"}]})",
  };
  for (const char* component : components) {
    SCOPED_TRACE(component);
    // All the cases use the package name "Bad", so the one before has to go first. `AddPackage`
    // stands outside the expected throw: it accepts each of these, and the error comes when the
    // component is built.
    Ui::Package::RemoveAllPackages();
    auto package = Ui::Package::AddPackage(json{{"name", "Bad"}, {"components", {{"Main", json::parse(component)}}}});
    EXPECT_THROW((void)package->CreateObject("Main"), Korvel::DecodingError);
  }
}

TEST_F(UiTest, APackageFileNestedTooDeepIsADecodingError) {
  const auto folder = std::filesystem::temp_directory_path() / ("korvel-deep-ui-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Brackets 100,000 deep, which would exhaust the stack of a reader that recursed without a
  // limit. The loop tries them as the whole document and again inside an otherwise well-formed
  // package.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& document : {deep, R"({"name": "Deep", "components": {"Main": )" + deep + "}}"}) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // `AddPackage` opens it.
    std::ofstream(folder / "Deep.ui.json", std::ios::trunc) << document;
    EXPECT_THROW((void)Ui::Package::AddPackage((folder / "Deep").string()), Korvel::DecodingError);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(UiTest, ChildrenInsertedByIndexAndGraphsHoldNativeObjects) {
  auto package = Ui::Package::AddPackage(json::parse(R"({"name": "Form", "components": {"Main": {"children": [
    {"type": "textInput", "name": "account", "x": 10, "y": 20, "z": 1, "width": 300, "height": 40, "pivot": {"x": 0.5, "y": 0.5},
     "maxLength": 4, "prompt": "账号", "format": {"size": 22, "align": "right", "color": {"r": 0.5, "g": 0.25, "b": 1, "a": 1}}},
    {"type": "button", "name": "go", "title": "Go"}
  ]}}})"));
  auto form = Ui::Package::CreateObject("Form", "Main");
  auto input = form->GetChildAt(0)->AsTextInput();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->textFormat.size, 22);
  EXPECT_EQ(input->textFormat.align, Ui::AlignType::Right);
  EXPECT_EQ(input->textFormat.color, (Engine::Color{0.5f, 0.25f, 1, 1}));
  EXPECT_EQ(input->position(), (Engine::Vector3{10, 20, 1}));

  auto graph = std::make_shared<Ui::Graph>();
  // The input is at 0, so the graph goes in at 1 and pushes "go" from 1 to 2.
  form->AddChildAt(graph, form->GetChildIndex(input) + 1);
  EXPECT_EQ(form->GetChildIndex(graph), 1);
  EXPECT_EQ(form->GetChildAt(2)->name, "go");
  graph->SetPivot(input->pivot().x, input->pivot().y);
  graph->SetSize(input->width(), input->height());
  auto native = Engine::GameObject::Create("overlay");
  graph->SetNativeObject(std::make_shared<Ui::NativeWrapper>(native));
  EXPECT_EQ(graph->nativeObject()->wrapTarget(), native);
  EXPECT_EQ(graph->parent(), form);
  EXPECT_THROW(form->AddChildAt(std::make_shared<Ui::Graph>(), 9), Korvel::ArgumentError);
  // Three children take the indices 0 to 2, so 3 is the first one out of range. A child of another
  // kind, as on the next line, gives null instead of throwing.
  EXPECT_THROW((void)form->GetChildAt(3), Korvel::ArgumentError);
  EXPECT_EQ(form->GetChildAt(1)->AsButton(), nullptr);
}

TEST_F(UiTest, TextInputCaretLimitAndFocus) {
  auto input = std::make_shared<Ui::TextInput>();
  input->maxLength = 5;
  int changes = 0;
  input->onChanged += [&] { ++changes; };
  // Four characters but eight bytes in UTF-8. The limit and the caret count characters, which is
  // why 99 is clamped to 4 below.
  input->SetText("汉字ab");
  EXPECT_EQ(input->caretPosition(), 0);
  input->SetCaretPosition(99);
  EXPECT_EQ(input->caretPosition(), 4);
  input->SetCaretPosition(1);
  // Four of five places are taken, so only "X" goes in, at caret 1, and the caret moves to 2. This
  // is the single change counted: setting the text from code does not raise `onChanged`.
  input->ReplaceSelection("XYZ");  // room for one more character only
  EXPECT_EQ(input->text(), "汉X字ab");
  EXPECT_EQ(input->caretPosition(), 2);
  EXPECT_EQ(changes, 1);
  // The caret was at 2 and the new text has one character, so it is pulled back to 1.
  input->SetText("a");
  EXPECT_EQ(input->caretPosition(), 1);

  int focus_in = 0;
  input->onFocusIn += [&] { ++focus_in; };
  EXPECT_FALSE(input->focused());
  input->RequestFocus();
  EXPECT_TRUE(input->focused());
  EXPECT_EQ(focus_in, 1);
  Ui::Stage::SetFocus(nullptr);
  EXPECT_FALSE(input->focused());
}

TEST_F(UiTest, StageCameraIsKeptAcrossLoadsAndDefaultFontIsASetting) {
  auto camera = Ui::StageCamera::main();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(Ui::StageCamera::main(), camera);
  EXPECT_TRUE(camera->gameObject()->IsKeptAcrossLoads());
  // Loading an empty scene would drop an ordinary object; the camera must come through as the same
  // instance.
  Engine::SceneManager::LoadSceneFromJson("other", json::parse(R"({"objects": []})"));
  EXPECT_EQ(Ui::StageCamera::main(), camera);
  Ui::Config::defaultFont = "思源黑体-BOLD";
  EXPECT_EQ(Ui::Config::defaultFont, "思源黑体-BOLD");
}

}  // namespace
