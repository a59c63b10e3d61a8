// Sets environment variables for one test and puts the old values back afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelsor::test {

class EnvOverride {
 public:
  EnvOverride() = default;
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void save(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh private folder used as the session's runtime folder ($XDG_RUNTIME_DIR), which is also
// the temporary folder of the desktop run pipe; removed at the end.
class TempRuntime {
 public:
  TempRuntime();
  ~TempRuntime();
  TempRuntime(const TempRuntime&) = delete;
  TempRuntime& operator=(const TempRuntime&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  EnvOverride env_;
};

}  // namespace pelsor::test
