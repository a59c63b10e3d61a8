// PATH pointed at one fresh folder for the life of the object, so that a test decides which
// programs a command finds by name (or proves that it starts none).
#pragma once

#include <filesystem>
#include <string>

#include "support/env_override.h"

namespace pelsor::test {

class OnlyFolderOnPath {
 public:
  OnlyFolderOnPath();
  ~OnlyFolderOnPath();
  OnlyFolderOnPath(const OnlyFolderOnPath&) = delete;
  OnlyFolderOnPath& operator=(const OnlyFolderOnPath&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  EnvOverride env_;
};

// Writes an executable script.
void write_program(const std::filesystem::path& path, const std::string& script);

}  // namespace pelsor::test
