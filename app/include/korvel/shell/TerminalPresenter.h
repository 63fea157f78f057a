#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvel/common/Clock.h"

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

/// A progress view on the screen: the share its slider shows, and the amount text beside it.
struct ScreenProgress {
  float share = 0;
  std::string amount;
};

/// What the visible UI shows at one moment: text lines, the buttons the user can press, and a
/// progress view, which the terminal draws as one line of its own.
struct Screen {
  std::vector<std::string> lines;
  std::vector<ScreenButton> buttons;
  std::optional<ScreenProgress> progress;

  /// The text form of the lines and buttons: the lines, then "[1] label  [2] label ...".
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
  /// Whether what this source shows covers the sources added after it (a full-screen layer).
  [[nodiscard]] virtual bool Covers() const { return false; }
};

/// The engine UI as text: every active object of the loaded scene, in hierarchy order; a text
/// label gives its line, a slider the screen's progress (with the message box's amount text), a
/// button a numbered entry with its label (and its children are not listed again), an input
/// field its text. Objects or labels that are inactive are not shown. The engine UI (the message
/// box, the game's screen) lies over the UI toolkit's loading view: when it shows anything, the
/// sources after it are not shown.
class EngineUiSource final : public ScreenSource {
 public:
  void Describe(Screen& screen) override;
  [[nodiscard]] bool Covers() const override { return true; }
};

/// How far a transfer is, in bytes, and how fast it goes (none before it can be told).
struct TransferFigures {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::optional<double> bytesPerSecond;
};

/// Measures a transfer's speed from its byte counts over the clock: the average since the first
/// report. Thread: one thread at a time.
class TransferMeter {
 public:
  explicit TransferMeter(const Korvel::Clock& clock = Korvel::Clock::System()) : clock_(clock) {}
  /// Takes a progress report; a count below the last one starts a new transfer.
  void Report(std::uint64_t current, std::uint64_t total);
  [[nodiscard]] std::optional<TransferFigures> Figures() const;

 private:
  const Korvel::Clock& clock_;
  std::optional<Korvel::Clock::Steady::time_point> started_;
  std::uint64_t startBytes_ = 0;
  std::optional<TransferFigures> figures_;
};

/// Presents the headless UI in a terminal: after each frame it describes the visible UI and, when
/// its lines or buttons changed, writes them as one block to `out`. A progress view is one line
/// after the block (`TransferLine`): on a terminal it is redrawn in place (carriage return);
/// elsewhere a new line is written each time the progress passes another step of 5%. Keys pressed
/// by the user (`Press`) click the visible button with that number.
///
/// The scripted answer (`SetAnswerQuestions`) clicks the download button of the content
/// question: the message box "ShowMsgBox" with its dialog showing both buttons (the failure
/// dialog shows only one). It clicks once each time the question appears.
///
/// Thread: engine main thread only.
class TerminalPresenter {
 public:
  /// `terminal`: `out` is a terminal, where the progress line is redrawn in place.
  explicit TerminalPresenter(std::ostream& out, bool terminal = false,
                             const Korvel::Clock& clock = Korvel::Clock::System());

  void AddSource(std::unique_ptr<ScreenSource> source);

  /// A byte count of the download the progress view follows (speed and time left come from it).
  void ReportTransfer(std::uint64_t current, std::uint64_t total) { meter_.Report(current, total); }

  /// Describes the UI and writes it when it changed. Returns the screen.
  const Screen& Present();
  /// A key from the user: '1' to '9' click the visible button of that number (of the screen last
  /// presented). Returns whether a button was clicked.
  bool Press(char key);

  /// Takes the progress line off a terminal before other text goes to it; the next `Present`
  /// draws it again.
  void ClearProgressLine();

  void SetAnswerQuestions(bool answer) { answer_questions_ = answer; }
  /// Clicks the question's download button when the question is on screen and was not answered
  /// yet. Returns whether it clicked.
  bool AnswerQuestion();

  [[nodiscard]] const Screen& current() const noexcept { return screen_; }

 private:
  void PresentProgress();
  void EndProgressLine();

  std::ostream& out_;
  bool terminal_;
  TransferMeter meter_;
  std::vector<std::unique_ptr<ScreenSource>> sources_;
  Screen screen_;
  std::string shown_;
  std::string progressShown_;
  int progressStep_ = -1;
  bool progressLineOpen_ = false;
  bool answer_questions_ = false;
  std::weak_ptr<Engine::GameObject> answered_dialog_;
};

/// Draws a progress bar of `width` cells for a share between 0 and 1, with the percentage.
[[nodiscard]] std::string ProgressBar(float share, int width = 20);

/// A byte count with its unit, as download tools write it: "512 B", "12.3 KiB", "4.8 MiB",
/// "1.25 GiB".
[[nodiscard]] std::string ByteSize(double bytes);

/// A time left as "m:ss" ("h:mm:ss" from an hour), "--:--" when it cannot be told.
[[nodiscard]] std::string TimeLeft(std::optional<std::chrono::seconds> left);

/// The progress line: the bar, then with byte figures "1.2/4.8 MiB  350.0 KiB/s  0:10 left"
/// (both amounts in the total's unit), else the view's own amount text.
[[nodiscard]] std::string TransferLine(float share, const std::optional<TransferFigures>& figures,
                                       const std::string& amount = {});

}  // namespace Shell
