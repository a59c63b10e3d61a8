// Sets the TZ variable for one test and puts the old value back, so local times are predictable.
#pragma once

#include <optional>

#include "support/env_override.h"

namespace pelsor::test {

class FixedZone {
 public:
  explicit FixedZone(const char* zone);  // a POSIX TZ text such as "KST-9" or "UTC0"
  ~FixedZone();
  FixedZone(const FixedZone&) = delete;
  FixedZone& operator=(const FixedZone&) = delete;

 private:
  std::optional<EnvOverride> env_;
};

}  // namespace pelsor::test
