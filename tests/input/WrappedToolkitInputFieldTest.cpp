/*
 * Checks an adapter that offers a toolkit text input through the WebInput package's input field
 * interface. Text, caret, focus, limit and font size are read from the wrapped input at the time
 * of the call, and writes go straight to it. Both selection ends map to the single caret, while
 * the remaining queries give constant answers and the activation and rebuild requests do nothing.
 * Stage focus is shared by all elements, so the tests clear it before and after they run.
 */
#include "WebGLIPutCom/WrappedToolkitInputField.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/common/Errors.h"
#include "korvel/engine/Player.h"
#include "korvel/ui/Stage.h"
#include "korvel/ui/TextField.h"

namespace {

using WebInput::ContentType;
using WebInput::IInputField;
using WebInput::LineType;

class WrappedToolkitInputFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    Ui::Stage::SetFocus(nullptr);
    // The text goes in before the caret, so that position 3 lies within its eleven characters.
    input->SetText("hello world");
    input->SetCaretPosition(3);
    input->maxLength = 20;
    input->textFormat.size = 27;
  }
  void TearDown() override {
    Ui::Stage::SetFocus(nullptr);
    Engine::Player::Reset();
  }

  // Members are initialised in the order of declaration, so this must stay above the adapter that
  // wraps it, and the adapter above the reference bound to it.
  std::shared_ptr<Ui::TextInput> input = std::make_shared<Ui::TextInput>();
  WrappedToolkitInputField adapter{input};
  // The package sees the adapter only through its interface.
  IInputField& field = adapter;
};

TEST_F(WrappedToolkitInputFieldTest, ForwardsTextCaretFocusLimitAndFontSize) {
  EXPECT_EQ(field.text(), "hello world");
  EXPECT_EQ(field.caretPosition(), 3);
  EXPECT_EQ(field.characterLimit(), 20);
  EXPECT_EQ(field.fontSize(), 27);
  EXPECT_FALSE(field.isFocused());

  // Writing goes from the adapter to the input, and text outside ASCII must arrive unchanged.
  field.SetText("输入文字");
  EXPECT_EQ(input->text(), "输入文字");
  // From here the input is changed behind the adapter's back. The same adapter must report the new
  // values, so it can't keep copies from its construction.
  input->SetText("typed in the toolkit");
  input->SetCaretPosition(7);
  input->maxLength = 0;
  input->textFormat.size = 40;
  Ui::Stage::SetFocus(input);
  EXPECT_EQ(field.text(), "typed in the toolkit");
  EXPECT_EQ(field.caretPosition(), 7);
  EXPECT_EQ(field.characterLimit(), 0);
  EXPECT_EQ(field.fontSize(), 40);
  EXPECT_TRUE(field.isFocused());

  // Focus on another element is not the wrapped input's focus.
  Ui::Stage::SetFocus(std::make_shared<Ui::TextInput>());
  EXPECT_FALSE(field.isFocused());
}

TEST_F(WrappedToolkitInputFieldTest, SelectionIsAlwaysTheCaret) {
  input->SetText("abcdefg");
  input->SetCaretPosition(0);

  // The toolkit input is driven by one caret position, so setting the anchor to 2 moves the caret,
  // and the focus end reads 2 as well.
  field.SetSelectionAnchorPosition(2);
  EXPECT_EQ(input->caretPosition(), 2);
  EXPECT_EQ(field.selectionFocusPosition(), 2);

  field.SetSelectionFocusPosition(5);
  EXPECT_EQ(input->caretPosition(), 5);
  EXPECT_EQ(field.caretPosition(), 5);
  EXPECT_EQ(field.selectionAnchorPosition(), 5);
  EXPECT_EQ(field.selectionFocusPosition(), 5);

  // Backwards too: the last end written wins, never a range.
  field.SetSelectionAnchorPosition(1);
  EXPECT_EQ(field.selectionFocusPosition(), 1);
  EXPECT_EQ(field.selectionAnchorPosition(), 1);
  // Moving the selection ends must not alter the text.
  EXPECT_EQ(field.text(), "abcdefg");
}

TEST_F(WrappedToolkitInputFieldTest, FixedAnswersWhateverTheInputIsSetTo) {
  // The setup is a plain function pointer, so the lambdas in the table can't capture anything and
  // get the input as their argument.
  struct Case {
    const char* label;
    void (*configure)(const std::shared_ptr<Ui::TextInput>&);
  };
  const Case cases[] = {
      {"plain", [](const std::shared_ptr<Ui::TextInput>&) {}},
      {"password with a prompt",
       [](const std::shared_ptr<Ui::TextInput>& in) {
         in->displayAsPassword = true;
         in->promptText = "请输入密码";
         in->SetText("");
       }},
      {"not editable",
       [](const std::shared_ptr<Ui::TextInput>& in) {
         in->editable = false;
         // A prompt of three bars shows that the single-bar placeholder is a constant and not
         // taken from the prompt.
         in->promptText = "|||";
       }},
      {"placed and sized on screen",
       [](const std::shared_ptr<Ui::TextInput>& in) {
         // Even with a real position and size, the screen rectangle is expected to be all zeros.
         in->SetPosition(320, 480, 5);
         in->SetSize(600, 80);
         in->SetPivot(0.5f, 0.5f);
       }},
      {"focused", [](const std::shared_ptr<Ui::TextInput>& in) { Ui::Stage::SetFocus(in); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case configures an input of its own, so settings such as the password flag don't carry
    // over to the next.
    auto configured = std::make_shared<Ui::TextInput>();
    c.configure(configured);
    WrappedToolkitInputField wrapped(configured);
    const IInputField& view = wrapped;
    EXPECT_EQ(view.contentType(), ContentType::Standard);
    // Pins the number as well as the name, so reordering the enum would fail here.
    EXPECT_EQ(static_cast<int>(view.contentType()), 0);
    EXPECT_EQ(view.lineType(), LineType::SingleLine);
    EXPECT_EQ(static_cast<int>(view.lineType()), 0);
    EXPECT_EQ(view.placeholder(), "|");
    // Expected even for the plain input, so this answer does not follow the wrapped input's
    // editable flag.
    EXPECT_TRUE(view.ReadOnly());
    EXPECT_FALSE(view.OnFocusSelectAll());
    EXPECT_TRUE(view.EnableMobileSupport());
    EXPECT_EQ(view.GetScreenCoordinates(), (WebInput::Rect{0, 0, 0, 0}));
    // Focus belongs to the stage and not to the input, so it would outlast the focused case.
    Ui::Stage::SetFocus(nullptr);
  }
}

TEST_F(WrappedToolkitInputFieldTest, ActivationDeactivationAndRebuildLeaveTheInputAlone) {
  for (bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "focused" : "not focused");
    // Both starting states are needed: from the unfocused one, activation must not take the focus;
    // from the focused one, deactivation must not drop it.
    Ui::Stage::SetFocus(focused ? std::shared_ptr<Ui::Element>(input) : nullptr);
    const auto position = input->position();
    const auto size = input->size();
    // The requests share one signature, so they can be listed as member pointers and called
    // through the interface.
    for (auto request : {&IInputField::ActivateInputField, &IInputField::DeactivateInputField, &IInputField::Rebuild}) {
      (field.*request)();
      EXPECT_EQ(input->text(), "hello world");
      EXPECT_EQ(input->caretPosition(), 3);
      EXPECT_EQ(input->focused(), focused);
      // Checks the focus from the stage's side too, so the input's own flag and the stage can't
      // disagree.
      EXPECT_EQ(Ui::Stage::focus() == input, focused);
      EXPECT_TRUE(input->visible());
      EXPECT_EQ(input->position(), position);
      EXPECT_EQ(input->size(), size);
      EXPECT_EQ(input->maxLength, 20);
    }
  }
}

// Wrapping null is allowed, and the error comes only when a call needs the input. Constant answers
// and the requests that do nothing still work; forwarded calls throw.
TEST_F(WrappedToolkitInputFieldTest, WithoutAnInputOnlyTheFixedAnswersWork) {
  WrappedToolkitInputField empty(nullptr);
  EXPECT_EQ(empty.placeholder(), "|");
  EXPECT_TRUE(empty.ReadOnly());
  EXPECT_EQ(empty.GetScreenCoordinates(), WebInput::Rect{});
  empty.ActivateInputField();
  empty.Rebuild();
  EXPECT_THROW((void)empty.text(), Korvel::NullReferenceError);
  EXPECT_THROW(empty.SetText("x"), Korvel::NullReferenceError);
  EXPECT_THROW((void)empty.caretPosition(), Korvel::NullReferenceError);
  // The selection setter fails as well, because it has to move the caret of the wrapped input.
  EXPECT_THROW(empty.SetSelectionAnchorPosition(1), Korvel::NullReferenceError);
  EXPECT_THROW((void)empty.isFocused(), Korvel::NullReferenceError);
  EXPECT_THROW((void)empty.fontSize(), Korvel::NullReferenceError);
}

}  // namespace
