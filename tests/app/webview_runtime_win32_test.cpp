// Our own way to the installed WebView2 runtime: where the registry and the runtime's folder say it
// is, and the call of its browser DLL's entry point (a stand-in DLL in place of the runtime's).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/webview2/abi.h"
#include "app/win32/webview2/loader.h"
#include "app/win32/webview2/runtime_search.h"
#include "support/temp_home.h"
#include "win32/fake_runtime.h"
#include "win32/standins/embedded_browser.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::RuntimePlace;

fs::path standin_browser_dll() { return fs::path(PELSOR_BIN_DIR) / "standin-embedded-browser.dll"; }

// One place's registry entry and the folder it points to.
struct Entry {
  std::optional<std::wstring> pv;
  std::wstring version;              // the version folder's name
  bool registered_folder = true;     // the folder's path is in the registry
  bool browser_dll = true;           // the folder holds the browser DLL
  std::wstring folder_suffix = L"";  // appended to the registered path
  bool dll_is_a_folder = false;
};

struct SearchCase {
  const char* name;
  std::optional<Entry> machine;
  std::optional<Entry> user;
  std::optional<RuntimePlace> found_in;  // where the runtime is found
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class RuntimeSearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path parent(RuntimePlace place) { return place == RuntimePlace::machine ? L"machine" : L"user"; }

  void install(RuntimePlace place, const Entry& entry) {
    const fs::path folder = test::make_runtime_folder(root_ / parent(place), entry.version, std::nullopt);
    const fs::path dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    if (entry.dll_is_a_folder)
      fs::create_directories(dll);
    else if (entry.browser_dll)
      test::write_text(dll, "MZ");
    std::optional<std::wstring> registered;
    if (entry.registered_folder) registered = folder.wstring() + entry.folder_suffix;
    registry_.set(place, entry.pv, registered);
  }

  test::FakeRuntimeRegistry registry_;
  fs::path root_ = test::make_temp_dir("pelsor-runtime");
};

TEST_P(RuntimeSearch, FindsTheRuntimeTheRegistryAndItsFolderShow) {
  const SearchCase& c = GetParam();
  if (c.machine) install(RuntimePlace::machine, *c.machine);
  if (c.user) install(RuntimePlace::user, *c.user);
  auto runtime = find_installed_runtime();
  ASSERT_EQ(runtime.has_value(), c.found_in.has_value());
  if (!runtime) return;
  const Entry& entry = *c.found_in == RuntimePlace::machine ? *c.machine : *c.user;
  EXPECT_EQ(runtime->version, entry.version);
  EXPECT_EQ(runtime->browser_dll,
            root_ / parent(*c.found_in) / entry.version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
}

const Entry kComplete{.pv = L"120.0.2210.91", .version = L"120.0.2210.91"};
const Entry kMachine{.pv = L"121.0.1.2", .version = L"121.0.1.2"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeSearch,
    ::testing::Values(
        SearchCase{"ForThisUser", std::nullopt, kComplete, RuntimePlace::user},
        SearchCase{"ForTheMachine", kMachine, std::nullopt, RuntimePlace::machine},
        SearchCase{"MachineBeforeUser", kMachine, kComplete, RuntimePlace::machine},
        SearchCase{"MachineWithoutTheDllFallsToUser",
                   Entry{.pv = L"121.0.1.2", .version = L"121.0.1.2", .browser_dll = false}, kComplete,
                   RuntimePlace::user},
        SearchCase{"VersionZeroIsNotInstalled", std::nullopt, Entry{.pv = L"0.0.0.0", .version = L"120.0.2210.91"},
                   std::nullopt},
        SearchCase{"EmptyVersionIsNotInstalled", std::nullopt, Entry{.pv = L"", .version = L"120.0.2210.91"},
                   std::nullopt},
        SearchCase{"NoVersionValueIsNotInstalled", std::nullopt, Entry{.pv = std::nullopt, .version = L"120.0.2210.91"},
                   std::nullopt},
        SearchCase{"NoFolderValue", std::nullopt,
                   Entry{.pv = L"120.0.2210.91", .version = L"120.0.2210.91", .registered_folder = false},
                   std::nullopt},
        SearchCase{"FolderWithoutTheDll", std::nullopt,
                   Entry{.pv = L"120.0.2210.91", .version = L"120.0.2210.91", .browser_dll = false}, std::nullopt},
        SearchCase{
            "DllPathIsAFolder", std::nullopt,
            Entry{.pv = L"120.0.2210.91", .version = L"120.0.2210.91", .browser_dll = false, .dll_is_a_folder = true},
            std::nullopt},
        SearchCase{"FolderWrittenWithATrailingSeparator", std::nullopt,
                   Entry{.pv = L"120.0.2210.91", .version = L"120.0.2210.91", .folder_suffix = L"\\"},
                   RuntimePlace::user}),
    [](const auto& info) { return std::string(info.param.name); });

// The application's completion handler: counts its references and keeps what Invoke brought.
class EnvironmentHandler final : public wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, wv2::ICoreWebView2Environment* environment) override {
    calls.push_back({error, environment});
    return S_OK;
  }

  struct Call {
    HRESULT error;
    const void* environment;
  };
  std::vector<Call> calls;
  std::atomic<ULONG> references{1};

 private:
  const IID iid_ = wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid;
};

// A runtime registered for this user whose browser DLL is the stand-in.
class OwnLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = test::make_runtime_folder(root_, L"120.0.2210.91", standin_browser_dll());
    registry_.set(RuntimePlace::user, L"120.0.2210.91", folder.wstring());
    browser_dll_ = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  }
  void TearDown() override {
    // The loader keeps the runtime's DLL for the life of the process; the test lets go of it so
    // that its folder can be removed.
    if (HMODULE module = GetModuleHandleW(browser_dll_.c_str())) FreeLibrary(module);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The stand-in's export, once the loader has loaded it.
  template <typename Function>
  Function standin(const char* name) {
    HMODULE module = GetModuleHandleW(browser_dll_.c_str());
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
  }

  test::FakeRuntimeRegistry registry_;
  fs::path root_ = test::make_temp_dir("pelsor-runtime");
  fs::path browser_dll_;
};

TEST_F(OwnLoader, AnswersTheVersionAndCreatesTheEnvironmentThroughTheBrowserDll) {
  auto loader = prepare_webview_loader();
  ASSERT_TRUE(loader.has_value());
  EXPECT_EQ(loader->browser_version(), L"120.0.2210.91");

  EnvironmentHandler handler;
  ASSERT_EQ(loader->create_environment(L"C:\\profile\\webview", &handler), S_OK);
  auto last_call = standin<standin::LastCall>("standin_last_call");
  auto environment = standin<standin::Environment>("standin_environment");
  auto references = standin<standin::References>("standin_references");
  ASSERT_TRUE(last_call && environment && references);
  const standin::EmbeddedBrowserCall& call = *last_call();
  EXPECT_EQ(call.calls, 1);
  EXPECT_TRUE(call.first);
  EXPECT_EQ(call.kind, 0u);  // the installed runtime
  EXPECT_EQ(std::wstring(call.user_data_folder), L"C:\\profile\\webview");
  EXPECT_FALSE(call.had_options);
  EXPECT_EQ(call.handler_answer, S_OK);

  // The application gets the environment interface the runtime's object answers for, not that
  // object itself; nothing of it or of the handler is kept afterwards.
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].error, S_OK);
  EXPECT_EQ(handler.calls[0].environment, environment());
  EXPECT_EQ(references(), 0);
  EXPECT_EQ(handler.references, 1u);
}

struct FailureCase {
  const char* name;
  HRESULT result;          // what the runtime hands its handler
  bool gives_environment;  // whether its object answers for the environment interface
  HRESULT seen;            // what the application's handler gets
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class OwnLoaderFailure : public OwnLoader, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OwnLoaderFailure, ReachesTheApplicationWithoutAnEnvironment) {
  auto loader = prepare_webview_loader();
  ASSERT_TRUE(loader.has_value());
  EnvironmentHandler handler;
  // Loads the stand-in, so that it can be told how to answer the next call.
  ASSERT_EQ(loader->create_environment(L"C:\\profile\\webview", &handler), S_OK);
  auto configure = standin<standin::Configure>("standin_configure");
  ASSERT_TRUE(configure);
  configure(GetParam().result, GetParam().gives_environment);
  handler.calls.clear();

  ASSERT_EQ(loader->create_environment(L"C:\\profile\\webview", &handler), S_OK);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].error, GetParam().seen);
  EXPECT_EQ(handler.calls[0].environment, nullptr);
  EXPECT_EQ(standin<standin::References>("standin_references")(), 0);
  EXPECT_EQ(handler.references, 1u);
  configure(S_OK, true);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnLoaderFailure,
                         ::testing::Values(FailureCase{"RuntimeFailed", HRESULT_FROM_WIN32(ERROR_INVALID_STATE), true,
                                                       HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
                                           FailureCase{"NoEnvironmentInterface", S_OK, false, E_NOINTERFACE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OwnLoaderWithoutRuntime, HasNoVersionAndStartsNothing) {
  test::FakeRuntimeRegistry registry;  // clears what an earlier run may have left
  auto loader = prepare_webview_loader();
  ASSERT_TRUE(loader.has_value());
  EXPECT_EQ(loader->browser_version(), std::nullopt);
  EnvironmentHandler handler;
  EXPECT_EQ(loader->create_environment(L"C:\\profile\\webview", &handler), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_EQ(handler.references, 1u);
}

}  // namespace
}  // namespace pelsor
