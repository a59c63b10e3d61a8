#include "deskrun/desk_services.h"

#include "deskrun/desk_server.h"
#include "store/activity_log.h"

namespace pelsor {

void deskrun_log(const std::string& line) { ActivityLog::append(ActivityFile::deskrun, line); }

std::jthread start_desk_services() {
  return std::jthread([](const std::stop_token& stop) {
    DeskServerOptions options;
    options.log = deskrun_log;
    options.status = &desk_status();
    serve_desk(options, stop);
    desk_status().ready = false;
  });
}

}  // namespace pelsor
