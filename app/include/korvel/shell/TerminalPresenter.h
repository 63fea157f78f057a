#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Engine {
class Button;
class GameObject;
}  // namespace Engine

namespace Shell {

/// One clickable thing on the screen, numbered in the order the screen lists it.
struct ScreenButton {
  std::string label;
  std::function<void()> click;
};

/// What the visible UI shows at one moment: text lines, and the buttons the user can press.
struct Screen {
  std::vector<std::string> lines;
  std::vector<ScreenButton> buttons;

  /// The text form the terminal shows: the lines, then "[1] label  [2] label ...".
  [[nodiscard]] std::string Text() const;
};

/// A part of the UI that can show itself as text: the engine's own UI is one, a UI toolkit's
/// panels another. `Describe` appends what is visible now.
///
/// Thread: engine main thread only.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual void Describe(Screen& screen) = 0;
};

/// The engine UI as text: every active object of the loaded scene, in hierarchy order; a text
/// label gives its line, a slider a progress bar ("[#####---------------]  25%"), a button a
/// numbered entry with its label (and its children are not listed again), an input field its
/// text. Objects or labels that are inactive are not shown.
class EngineUiSource final : public ScreenSource {
 public:
  void Describe(Screen& screen) override;
};

/// Presents the headless UI in a terminal: after each frame it describes the visible UI and, when
/// that description changed, writes it as one block to `out`. Keys pressed by the user (`Press`)
/// click the visible button with that number.
///
/// The scripted answer (`SetAnswerQuestions`) clicks the download button of the content
/// question: the message box "ShowMsgBox" with its dialog showing both buttons (the failure
/// dialog shows only one). It clicks once each time the question appears.
///
/// Thread: engine main thread only.
class TerminalPresenter {
 public:
  explicit TerminalPresenter(std::ostream& out);

  void AddSource(std::unique_ptr<ScreenSource> source);

  /// Describes the UI and writes it when it changed. Returns the screen.
  const Screen& Present();
  /// A key from the user: '1' to '9' click the visible button of that number (of the screen last
  /// presented). Returns whether a button was clicked.
  bool Press(char key);

  void SetAnswerQuestions(bool answer) { answer_questions_ = answer; }
  /// Clicks the question's download button when the question is on screen and was not answered
  /// yet. Returns whether it clicked.
  bool AnswerQuestion();

  [[nodiscard]] const Screen& current() const noexcept { return screen_; }

 private:
  std::ostream& out_;
  std::vector<std::unique_ptr<ScreenSource>> sources_;
  Screen screen_;
  std::string shown_;
  bool answer_questions_ = false;
  std::weak_ptr<Engine::GameObject> answered_dialog_;
};

/// Draws a progress bar of `width` cells for a share between 0 and 1, with the percentage.
[[nodiscard]] std::string ProgressBar(float share, int width = 20);

}  // namespace Shell
