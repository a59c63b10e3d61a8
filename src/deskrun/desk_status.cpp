#include "deskrun/desk_status.h"

namespace pelsor {

DeskStatus& desk_status() {
  static DeskStatus status;
  return status;
}

}  // namespace pelsor
