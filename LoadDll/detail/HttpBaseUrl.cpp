/*
 * Keeps one replaceable address source for the whole process and calls it on every lookup, so a
 * newly installed source takes effect immediately.
 */
#include "detail/HttpBaseUrl.h"

#include "korvel/common/Errors.h"

namespace LauncherSeam {

namespace {
// A function-local static is constructed on first use, whatever the initialisation order.
std::function<std::string()>& Source() {
  static std::function<std::string()> source;
  return source;
}
}  // namespace

std::string HttpBaseUrl() {
  if (!Source())
    throw Korvel::NullReferenceError("Object reference not set to an instance of an object: no ClientManager");
  return Source()();
}

void SetHttpBaseUrlSource(std::function<std::string()> source) { Source() = std::move(source); }

}  // namespace LauncherSeam
