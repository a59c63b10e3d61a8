// WebView2.h includes "EventToken.h"; mingw-w64 ships that header as eventtoken.h, and on a
// case-sensitive file system the include would not find it. This file only forwards.
#pragma once
#include <eventtoken.h>
