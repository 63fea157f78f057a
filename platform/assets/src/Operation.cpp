/*
 * Turns an operation's status into fixed text, with "None" as the answer for a value outside the
 * enumeration too.
 */
#include "korvel/assets/Operation.h"

namespace Korvel::Assets {

const char* ToString(OperationStatus status) {
  switch (status) {
    case OperationStatus::None:
      return "None";
    case OperationStatus::Processing:
      return "Processing";
    case OperationStatus::Succeeded:
      return "Succeeded";
    case OperationStatus::Failed:
      return "Failed";
  }
  return "None";
}

}  // namespace Korvel::Assets
