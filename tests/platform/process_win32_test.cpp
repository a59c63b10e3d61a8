// Starting a child on Windows: the child gets the handles spawn_process hands it and no other.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/win32/win.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "util/path.h"
#include "win32/standin_log.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

// While one thread starts a child, another may hold the inheritable write end of the pipe it is
// making for its own child, as this test does. A child that lives on (the sleeping process of
// tests/win32/standins/process_chain.cpp) and got a copy of that write end would keep the pipe
// open, and the other thread's read of its own child's output would wait until this one ends.
TEST(SpawnProcess, AChildInheritsOnlyItsOwnHandles) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
  platform::Handle read_end(read), write_end(write);

  const fs::path folder = test::make_temp_dir("pelsor-inherit");
  platform::SpawnRequest request;
  request.program = path_to_utf8(test::program_folder() / "pelsor-test-chain.exe");
  request.args = {path_to_utf8(folder), "1"};
  auto child = platform::spawn_process(request);
  ASSERT_TRUE(child) << child.error().text;
  // Its process id in the folder: it has started and sleeps until it is killed.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(folder / "1.pid"); }));

  write_end.reset();
  // Nothing but a copy in the child holds the write end open now.
  DWORD available = 0;
  const BOOL open = ::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = ::GetLastError();
  EXPECT_FALSE(open) << "the child holds a copy of another pipe's write end";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));

  child->reset();  // killed and reaped before its folder goes
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace pelsor
