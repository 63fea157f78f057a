/*
 * Draws the application's UI as text and turns key presses into button clicks. Present asks the
 * sources in turn for a Screen of lines, buttons and optional progress, merges these and prints
 * the text when it differs from the last one shown. The merged Screen is kept, and Press looks up
 * its button there, so a key refers to what the last Present drew. Progress takes a separate way:
 * it is combined with the TransferMeter's figures into one line, which a terminal rewrites in
 * place.
 */
#include "korvel/shell/TerminalPresenter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>

#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"

namespace Shell {
namespace {

// The roots of the loaded scene that carry something active, in hierarchy order.
std::vector<std::shared_ptr<Engine::GameObject>> ActiveRoots() {
  std::vector<std::shared_ptr<Engine::GameObject>> roots;
  // Many components share a root, so each root is taken the first time it turns up and skipped
  // afterwards.
  std::set<const Engine::GameObject*> seen;
  for (const auto& component : Engine::Object::FindObjectsOfType<Engine::Component>()) {
    auto object = component->gameObject();
    if (!object) continue;
    auto root = object->root();
    if (root && seen.insert(root.get()).second) roots.push_back(root);
  }
  return roots;
}

// Accepts null and an index out of range, so that calls can be nested along a path without a check
// at each level.
std::shared_ptr<Engine::GameObject> ChildAt(const std::shared_ptr<Engine::GameObject>& object, std::size_t index) {
  return object && index < object->childCount() ? object->GetChild(index) : nullptr;
}

// The message box's amount text (panel 0 / progress view 3 / text 2) belongs to its progress line.
bool IsProgressAmount(const std::shared_ptr<Engine::GameObject>& object) {
  auto view = object->parent();
  auto panel = view ? view->parent() : nullptr;
  auto box = panel ? panel->parent() : nullptr;
  return box && box->name == "ShowMsgBox" && ChildAt(box, 0) == panel && ChildAt(panel, 3) == view &&
         ChildAt(view, 2) == object;
}

// Walks the tree depth first. An inactive object hides its whole subtree, and a button that cannot
// be pressed is left out together with its label.
void DescribeObject(const std::shared_ptr<Engine::GameObject>& object, Screen& screen) {
  if (!object->activeSelf()) return;
  if (auto button = object->GetComponent<Engine::Button>()) {
    if (button->interactable) {
      // The screen outlives this frame's walk, and the button may be destroyed before a key
      // arrives. The weak pointer keeps the button's lifetime unaffected and turns such a late
      // click into nothing.
      std::weak_ptr<Engine::Button> weak = button;
      screen.buttons.push_back({button->Label(), [weak] {
                                  if (auto live = weak.lock()) live->Click();
                                }});
    }
    return;  // its label is the button's own
  }
  if (auto slider = object->GetComponent<Engine::Slider>()) {
    // The slider and the amount text can be met in either order, so whichever comes first creates
    // the progress entry.
    if (!screen.progress) screen.progress.emplace();
    screen.progress->share = slider->normalizedValue();
  }
  if (IsProgressAmount(object)) {
    if (auto text = object->GetComponent<Engine::Text>()) {
      if (!screen.progress) screen.progress.emplace();
      screen.progress->amount = text->text;
    }
  } else if (auto input = object->GetComponent<Engine::InputField>()) {
    screen.lines.push_back("[" + input->text() + "]");
  } else if (auto text = object->GetComponent<Engine::Text>()) {
    std::string value = text->text;
    std::size_t start = 0;
    // Blank lines inside the text are kept, and "a" followed by a newline gives "a" and an empty
    // line. Empty text gives no line.
    while (start <= value.size() && !value.empty()) {  // one screen line per text line
      std::size_t end = value.find('\n', start);
      screen.lines.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const auto& child : object->children()) DescribeObject(child, screen);
}

}  // namespace

// A share of 0.25 with width 20 gives 5 filled and 15 open places, then 25%. Shares outside 0 to 1
// are clamped.
std::string ProgressBar(float share, int width) {
  if (!(share >= 0)) share = 0;  // NaN too
  share = std::min(share, 1.0f);
  const int filled = static_cast<int>(std::lround(share * static_cast<float>(width)));
  std::string bar = "[";
  for (int i = 0; i < width; ++i) bar += i < filled ? '#' : '-';
  char percent[8];
  std::snprintf(percent, sizeof percent, "%4d%%", static_cast<int>(std::lround(share * 100)));
  return bar + "]" + percent;
}

std::string ByteSize(double bytes) {
  if (!(bytes >= 0)) bytes = 0;
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // Stops at the last unit, so larger amounts stay in TiB. 1536 bytes become 1.5 KiB.
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, unit >= 3 ? "%.2f %s" : "%.1f %s", bytes, units[unit]);
  }
  return text;
}

// 75 seconds read 1:15 and 3725 seconds 1:02:05; hours appear from 3600 seconds on. Unknown or
// negative time gives dashes.
std::string TimeLeft(std::optional<std::chrono::seconds> left) {
  if (!left || left->count() < 0) return "--:--";
  const long long total = left->count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

// With transfer figures the UI's own amount text is left out, since the figures replace it. For
// 1,572,864 of 6,291,456 bytes at 1 MiB per second the line shows 1.5/6.0 MiB, the speed, and 0:05
// left: 4.5 seconds rounded up.
std::string TransferLine(float share, const std::optional<TransferFigures>& figures, const std::string& amount) {
  std::string line = ProgressBar(share);
  if (!figures) return amount.empty() ? line : line + "  " + amount;
  // Both amounts in the unit of the total, as "1.2/4.8 MiB".
  const std::string total = ByteSize(static_cast<double>(figures->total));
  // Read back from ByteSize's text, which relies on the single space it puts before the unit. The
  // loop below multiplies by 1024 up to that unit.
  const std::string unit = total.substr(total.find(' ') + 1);
  double scale = 1;
  for (const char* name : {"KiB", "MiB", "GiB", "TiB"}) {
    if (unit == "B") break;
    scale *= 1024;
    if (unit == name) break;
  }
  char current[32];
  std::snprintf(current, sizeof current, unit == "B" ? "%.0f" : (unit == "GiB" || unit == "TiB" ? "%.2f" : "%.1f"),
                static_cast<double>(figures->current) / scale);
  line += "  " + std::string(current) + "/" + total;
  std::optional<std::chrono::seconds> left;
  if (figures->bytesPerSecond && *figures->bytesPerSecond > 0) {
    line += "  " + ByteSize(*figures->bytesPerSecond) + "/s";
    // The amounts are unsigned, so a current value above the total would wrap round to a huge
    // remainder without this test.
    const double remaining = figures->total > figures->current ? double(figures->total - figures->current) : 0.0;
    left = std::chrono::seconds(static_cast<long long>(std::ceil(remaining / *figures->bytesPerSecond)));
  } else {
    line += "  --- B/s";
  }
  return line + "  " + TimeLeft(left) + " left";
}

// The speed is the average since the transfer's first report, counted from the bytes present then,
// so a resumed part does not inflate it. From 100 to 300 bytes in 2 seconds is 100 B/s. A falling
// count is taken as a new transfer and restarts the measurement.
void TransferMeter::Report(std::uint64_t current, std::uint64_t total) {
  const auto now = clock_.SteadyNow();
  if (!started_ || !figures_ || current < figures_->current) {
    started_ = now;
    startBytes_ = current;
  }
  figures_ = TransferFigures{current, total, std::nullopt};
  const std::chrono::duration<double> elapsed = now - *started_;
  if (elapsed.count() > 0 && current > startBytes_) {
    figures_->bytesPerSecond = static_cast<double>(current - startBytes_) / elapsed.count();
  }
}

std::optional<TransferFigures> TransferMeter::Figures() const { return figures_; }

// Leaves progress out, so a moving bar does not make Present print the whole screen again.
std::string Screen::Text() const {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    text += (i == 0 ? "" : "  ") + std::string("[") + std::to_string(i + 1) + "] " + buttons[i].label;
  }
  if (!buttons.empty()) text += "\n";
  return text;
}

void EngineUiSource::Describe(Screen& screen) {
  for (const auto& root : ActiveRoots()) DescribeObject(root, screen);
}

TerminalPresenter::TerminalPresenter(std::ostream& out, bool terminal, const Korvel::Clock& clock)
    : out_(out), terminal_(terminal), meter_(clock) {}

void TerminalPresenter::AddSource(std::unique_ptr<ScreenSource> source) { sources_.push_back(std::move(source)); }

const Screen& TerminalPresenter::Present() {
  Screen screen;
  for (auto& source : sources_) {
    Screen layer;
    source->Describe(layer);
    // Has to be worked out before the buttons and the progress are moved out of the layer.
    const bool shows = !layer.lines.empty() || !layer.buttons.empty() || layer.progress;
    screen.lines.insert(screen.lines.end(), layer.lines.begin(), layer.lines.end());
    screen.buttons.insert(screen.buttons.end(), std::make_move_iterator(layer.buttons.begin()),
                          std::make_move_iterator(layer.buttons.end()));
    // The first source that has progress supplies it.
    if (!screen.progress) screen.progress = std::move(layer.progress);
    if (shows && source->Covers()) break;
  }
  screen_ = std::move(screen);
  std::string text = screen_.Text();
  if (text != shown_) {
    shown_ = text;
    EndProgressLine();
    // Forgetting the last progress line makes PresentProgress draw it again below the new screen,
    // even if it has not changed.
    progressShown_.clear();
    progressStep_ = -1;
    out_ << "==== screen ====\n" << text;
  }
  PresentProgress();
  out_ << std::flush;
  return screen_;
}

void TerminalPresenter::PresentProgress() {
  if (!screen_.progress) {
    EndProgressLine();
    return;
  }
  const std::string line = TransferLine(screen_.progress->share, meter_.Figures(), screen_.progress->amount);
  if (line == progressShown_) return;
  if (terminal_) {
    out_ << "\r" << line << "\x1b[K";  // over the line drawn before, clearing what is left of it
    progressLineOpen_ = true;
    progressShown_ = line;
    return;
  }
  // Without a terminal: a line per step of 5%, and the last one.
  const float share = std::clamp(screen_.progress->share, 0.0f, 1.0f);
  // A share of 0.52 is step 10. Step 20 is kept for a full share, so the closing line appears only
  // when the bar is complete.
  const int step = share >= 1.0f ? 20 : static_cast<int>(share * 20.0f);
  if (step == progressStep_) return;
  progressStep_ = step;
  progressShown_ = line;
  out_ << line << "\n";
}

// Wipes the line and forgets its text, so the next frame redraws it even when equal. The flush
// matters because the caller writes to another stream next, and the wipe must reach the terminal
// first.
void TerminalPresenter::ClearProgressLine() {
  if (!progressLineOpen_) return;
  out_ << "\r\x1b[K" << std::flush;
  progressLineOpen_ = false;
  progressShown_.clear();
}

// Unlike ClearProgressLine this leaves the bar visible and moves on to a fresh line.
void TerminalPresenter::EndProgressLine() {
  if (!progressLineOpen_) return;
  out_ << "\n";
  progressLineOpen_ = false;
}

// Key 1 is index 0 of the last screen drawn; a key without a button is ignored and returns false.
bool TerminalPresenter::Press(char key) {
  if (key < '1' || key > '9') return false;
  const auto index = static_cast<std::size_t>(key - '1');
  if (index >= screen_.buttons.size()) return false;
  EndProgressLine();
  out_ << "> " << screen_.buttons[index].label << "\n" << std::flush;
  screen_.buttons[index].click();
  return true;
}

bool TerminalPresenter::AnswerQuestion() {
  if (!answer_questions_) return false;
  // The message box: child 0 is its panel, whose child 2 is the dialog with the text (1), the
  // quit button (2) and the download button (3).
  for (const auto& root : ActiveRoots()) {
    if (root->name != "ShowMsgBox") continue;
    auto dialog = ChildAt(ChildAt(root, 0), 2);
    if (!dialog || !dialog->activeInHierarchy()) continue;
    auto first = ChildAt(dialog, 2);
    auto second = ChildAt(dialog, 3);
    if (!first || !second || !first->activeSelf() || !second->activeSelf()) continue;  // not the question
    // This dialog was answered in an earlier frame and is still showing, so it must not be clicked
    // again.
    if (answered_dialog_.lock() == dialog) return false;
    auto button = second->GetComponent<Engine::Button>();
    if (!button) continue;
    answered_dialog_ = dialog;
    EndProgressLine();
    out_ << "> " << button->Label() << " (--yes)\n" << std::flush;
    button->Click();
    return true;
  }
  answered_dialog_.reset();  // the question is gone: answer it again when it comes back
  return false;
}

}  // namespace Shell
