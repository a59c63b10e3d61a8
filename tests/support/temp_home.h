// A temporary home folder for one test: the home variable (HOME; USERPROFILE on Windows) points
// at it and the other folder variables are cleared, so nothing a test does, nor any program it
// starts, reaches the real user's files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pelsor::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const { return path_ / ".pelsor"; }

 private:
  std::filesystem::path path_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::optional<std::string> saved_wine_profile_;
};

// Makes a fresh empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace pelsor::test
