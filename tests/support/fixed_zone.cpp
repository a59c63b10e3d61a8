#include "support/fixed_zone.h"

#include <ctime>

namespace pelsor::test {

FixedZone::FixedZone(const char* zone) {
  env_.emplace().set("TZ", zone);
  tzset();
}

FixedZone::~FixedZone() {
  env_.reset();  // restores TZ before the zone is read again
  tzset();
}

}  // namespace pelsor::test
