// What this program tells the OpenSSH client, spelled once: the options it passes with -o and the
// port it assumes when none is set.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelsor {

inline constexpr std::uint16_t kDefaultSshPort = 22;
inline constexpr std::string_view kDefaultSshPortText = "22";

inline constexpr std::string_view kSshBatchMode = "BatchMode=yes";
inline constexpr std::string_view kSshAcceptNewHostKey = "StrictHostKeyChecking=accept-new";
inline constexpr std::string_view kSshConnectTimeout = "ConnectTimeout=10";

}  // namespace pelsor
