// The password-prompt mode: when ssh needs the password during key registration it runs our own
// program file as its SSH_ASKPASS program, and that copy answers the one prompt and ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelsor {

// True when PELSOR_ASKPASS is set (to any value): the program must answer a prompt and end.
bool password_prompt_mode_requested();

// The answer written for a prompt: "no\n" to any host-key question, else the secret and a line
// break, or nothing when there is no secret or it is not valid UTF-8.
std::string password_prompt_answer(std::string_view prompt, const std::optional<std::string>& secret);

// Answers the prompt in argv[1] on standard output. Reads no file, writes none; the caller then
// exits with status 0.
void run_password_prompt_mode(int argc, char** argv);

}  // namespace pelsor
