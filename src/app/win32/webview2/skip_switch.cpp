#include "app/win32/webview2/skip_switch.h"

#include "platform/env.h"

namespace pelsor {

bool web_view_skipped_for_tests() {
#ifdef PELSOR_TEST_HOOKS
  static const bool skipped = platform::env_var("PELSOR_TEST_SKIP_WEBVIEW") == "1";
  return skipped;
#else
  return false;
#endif
}

}  // namespace pelsor
