#pragma once

#include <string>
#include <vector>

#include "korvel/common/Event.h"

namespace Ui {

/// Stands in for the UI toolkit's page controller: a set of named pages of which one is selected. Elements bound to
/// pages show or hide with it (`Element::SetShownOnPages`).
///
/// Thread: engine main thread only.
class Controller {
 public:
  explicit Controller(std::string name = "c1", std::vector<std::string> pages = {"0", "1"});

  std::string name;

  [[nodiscard]] std::size_t pageCount() const noexcept { return pages_.size(); }
  [[nodiscard]] const std::vector<std::string>& pageNames() const noexcept { return pages_; }

  [[nodiscard]] int selectedIndex() const noexcept { return selected_; }
  /// Selects page `index`; an index outside the pages raises `Korvel::ArgumentError`. Raises
  /// `onChanged` when the page changed.
  void SetSelectedIndex(int index);
  [[nodiscard]] const std::string& selectedPage() const { return pages_.at(static_cast<std::size_t>(selected_)); }
  /// Selects the page with this name; an unknown name raises `Korvel::ArgumentError`.
  void SetSelectedPage(const std::string& page);

  Korvel::Event<> onChanged;

 private:
  std::vector<std::string> pages_;
  int selected_ = 0;
};

}  // namespace Ui
