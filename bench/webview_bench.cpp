// Start-up of pelsor-manager beside the web engine's floor (bench_webview_floor showing the same
// page in a window of the same size): the time from start until the page's accent colour is on
// screen, and the resident memory of the whole process tree once it shows.
// Needs a display (bench/run-webview provides Xvfb and a private session bus) and:
//   PELSOR_BENCH_PAGE    the page file the floor shows (ui/index.html)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kAccent = 0x3B6FD4;

Display* display() {
  static Display* opened = [] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) std::abort();
    // Stands in for a notification area, so the manager makes its tray icon and goes on.
    Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    XSetSelectionOwner(d, XInternAtom(d, selection.c_str(), False), owner, CurrentTime);
    XSync(d, False);
    return d;
  }();
  return opened;
}

// Both programs centre their 720 x 520 window; the page's sidebar is at its left.
bool accent_on_screen() {
  Display* d = display();
  int width = DisplayWidth(d, DefaultScreen(d));
  int height = DisplayHeight(d, DefaultScreen(d));
  int x = (width - 720) / 2;
  int y = (height - 520) / 2;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 220, 520, AllPlanes, ZPixmap);
  if (!image) return false;
  bool found = false;
  for (int row = 0; row < 520 && !found; row += 2)
    for (int column = 0; column < 220 && !found; ++column)
      found = (XGetPixel(image, column, row) & 0xFFFFFF) == kAccent;
  XDestroyImage(image);
  return found;
}

std::map<int, int> parent_map() {
  std::map<int, int> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parents[std::stoi(name)] = ppid;
  }
  return parents;
}

std::vector<int> process_tree(int root) {
  auto parents = parent_map();
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

long status_kib(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

long tree_rss_kib(int root) {
  long total = 0;
  for (int pid : process_tree(root)) total += status_kib(pid, "VmRSS");
  return total;
}

int start(const std::vector<std::string>& argv, const fs::path& home) {
  int pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(int pid) {
  auto tree = process_tree(pid);
  for (int member : tree) kill(member, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The web engine's helpers are the program's children; once reaped by init they are gone.
  for (int member : tree)
    while (member != pid && kill(member, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void run(benchmark::State& state, const std::vector<std::string>& argv) {
  const fs::path home = fs::temp_directory_path() / ("pelsor-bench-home-" + std::to_string(getpid()));
  fs::create_directories(home);
  long rss_total = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    int pid = start(argv, home);
    while (!accent_on_screen()) {
      if (Clock::now() - started > std::chrono::seconds(60)) {
        state.SkipWithError("the page never showed");
        stop(pid);
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    // Memory once the page has settled.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rss_total += tree_rss_kib(pid);
    stop(pid);
  }
  state.counters["rss_MiB"] = static_cast<double>(rss_total) / 1024.0 / static_cast<double>(state.iterations());
  fs::remove_all(home);
}

void BM_Floor(benchmark::State& state) {
  run(state, {PELSOR_BENCH_FLOOR, std::getenv("PELSOR_BENCH_PAGE") ? std::getenv("PELSOR_BENCH_PAGE") : ""});
}

void BM_Manager(benchmark::State& state) { run(state, {PELSOR_BENCH_MANAGER}); }

BENCHMARK(BM_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Manager)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
