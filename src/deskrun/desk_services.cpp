#include "deskrun/desk_services.h"

#include <thread>

#include "deskrun/desk_server.h"
#include "store/activity_log.h"

namespace pelsor {

void start_desk_services() {
  // The pipe serves until the process ends; nothing ever asks it to stop.
  std::thread([] {
    DeskServerOptions options;
    options.log = [](const std::string& line) { ActivityLog::append("deskrun.log", line); };
    options.status = &desk_status();
    serve_desk(options, std::stop_token());
  }).detach();
}

}  // namespace pelsor
