// Posting UserEvents into the GTK main loop from any thread.
// Needs: libglib2.0-dev.
#pragma once

#include <functional>
#include <memory>

#include "app/user_event.h"

namespace pelsor {

using EventHandler = std::function<void(UserEvent&)>;

// A cheap copyable handle that any thread may use. Events are always handled on a later turn of
// the main loop, never inside the caller, and are dropped once the handler is gone.
class EventPoster {
 public:
  EventPoster() = default;
  explicit EventPoster(std::weak_ptr<EventHandler> handler) : handler_(std::move(handler)) {}

  // Taken as an rvalue: a variant of strings passed by value through the core's post function
  // makes GCC 12 at -O2 warn (falsely) that the moved string may be uninitialised.
  void post(UserEvent&& event) const;

 private:
  std::weak_ptr<EventHandler> handler_;
};

}  // namespace pelsor
