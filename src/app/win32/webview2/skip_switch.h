// The one way for tests to start the manager where no WebView2 runtime exists (Wine): only in a
// build configured with PELSOR_TEST_HOOKS, the environment variable PELSOR_TEST_SKIP_WEBVIEW=1
// leaves out the runtime loader, the runtime check and the web view; every other start-up step
// runs as in a real start. A build without the option (every release) ignores the variable.
#pragma once

namespace pelsor {

bool web_view_skipped_for_tests();

}  // namespace pelsor
