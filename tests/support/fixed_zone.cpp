#include "support/fixed_zone.h"

#include <cstdlib>
#include <ctime>

namespace pelsor::test {

FixedZone::FixedZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) saved_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

FixedZone::~FixedZone() {
  if (saved_)
    setenv("TZ", saved_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace pelsor::test
