#include "app/gtk/event_queue.h"

#include <glib.h>

namespace pelsor {

namespace {

struct PostedEvent {
  std::weak_ptr<EventHandler> handler;
  UserEvent event;
};

gboolean deliver(gpointer data) {
  auto* posted = static_cast<PostedEvent*>(data);
  if (auto handler = posted->handler.lock()) (*handler)(posted->event);
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<PostedEvent*>(data); }

}  // namespace

void EventPoster::post(UserEvent&& event) const {
  // An idle source on the default context: thread-safe, and unlike g_main_context_invoke it never
  // runs the event inside the posting call when that is the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, deliver, new PostedEvent{handler_, std::move(event)}, release);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace pelsor
