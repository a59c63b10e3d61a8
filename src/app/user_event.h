// The messages that any thread posts into the window's event loop; the loop handles them one at
// a time on the window thread, in the order posted.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace pelsor {

// A reply for the page: the reply text and the request's id.
struct ReplyEvent {
  std::string json;
  std::uint64_t id = 0;
};

// The behaviour settings changed: make the taskbar entry, the tray mark and autostart agree.
struct ApplyBehaviorEvent {};

// Settings changed outside the page (the control socket): the page shows them again.
struct RefreshBehaviorEvent {};

// A tray menu item was chosen.
struct MenuItemEvent {
  std::string id;
};

// Someone asked for the window (a tray activation, a second start).
struct ShowRequestedEvent {};

// A process of the page ended or stopped answering: a new page may bring it back. Why.
struct PageFailedEvent {
  std::string reason;
};

// The web view could not be made, at start-up or when it was made again: why.
struct PageLostEvent {
  std::string reason;
};

// A newer web view runtime is installed: a page made from now on would use it.
struct RuntimeUpdateEvent {};

using UserEvent = std::variant<ReplyEvent, ApplyBehaviorEvent, RefreshBehaviorEvent, MenuItemEvent, ShowRequestedEvent,
                               PageFailedEvent, PageLostEvent, RuntimeUpdateEvent>;

}  // namespace pelsor
