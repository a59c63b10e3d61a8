#include "app/behavior_flags.h"

#include "api/dispatch.h"
#include "command/args.h"

namespace pelsor {

BehaviorFlags behavior_flags(AppState& state) {
  CommandResult behavior = dispatch_command(state, "behavior.get", nullptr);
  if (!behavior) return {};
  return {arg_bool(*behavior, "stealth").value_or(false), arg_bool(*behavior, "autostart").value_or(false)};
}

}  // namespace pelsor
