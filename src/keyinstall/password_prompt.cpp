#include "keyinstall/password_prompt.h"

#include <cstdio>

#include "platform/env.h"
#include "util/text.h"

namespace pelsor {

bool password_prompt_mode_requested() { return platform::env_var("PELSOR_ASKPASS").has_value(); }

std::string password_prompt_answer(std::string_view prompt, const std::optional<std::string>& secret) {
  // Host-key questions are declined: registration accepts unseen keys without asking, so a
  // question here means a changed key, which must not be confirmed on the user's behalf.
  const std::string lowered = unicode_lower(prompt);
  if (lowered.find("yes/no") != std::string::npos || lowered.find("fingerprint") != std::string::npos) return "no\n";
  if (!secret || !is_valid_utf8(*secret)) return {};
  return *secret + "\n";
}

void run_password_prompt_mode(int argc, char** argv) {
  const std::string_view prompt = argc > 1 && argv[1] ? std::string_view(argv[1]) : std::string_view();
  const std::string answer = password_prompt_answer(prompt, platform::env_var("PELSOR_ASKPASS_SECRET"));
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fflush(stdout);
}

}  // namespace pelsor
