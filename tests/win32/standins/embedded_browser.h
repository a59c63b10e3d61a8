// What the stand-in for the runtime's browser DLL (embedded_browser.cpp) records and lets a test
// steer, through its extra exports.
#pragma once

#include <windows.h>

#include <cstdint>

namespace pelsor::standin {

// The last call of the entry point, as the stand-in saw it.
struct EmbeddedBrowserCall {
  int calls = 0;
  bool first = false;
  std::uint32_t kind = 99;
  wchar_t user_data_folder[MAX_PATH] = {};
  bool had_options = true;
  HRESULT handler_answer = E_UNEXPECTED;
};

// The extra exports, by name.
using Configure = void (*)(HRESULT result, bool gives_environment);  // "standin_configure"
using LastCall = const EmbeddedBrowserCall* (*)();                   // "standin_last_call"
using Environment = const void* (*)();                               // "standin_environment"
using References = LONG (*)();                                       // "standin_references"

}  // namespace pelsor::standin
