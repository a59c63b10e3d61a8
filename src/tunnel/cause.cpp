#include "tunnel/cause.h"

#include <array>
#include <utility>

#include "tunnel/takeover.h"
#include "util/text.h"

namespace pelsor {

namespace {

// OpenSSH's words for each cause, looked for in all it wrote; the first match wins, so the more
// particular ones come first (a changed host key also ends with "Host key verification failed").
constexpr std::array<std::pair<std::string_view, TunnelCause>, 20> kMarks{{
    {"REMOTE HOST IDENTIFICATION HAS CHANGED", TunnelCause::host_key_changed},
    {"Host key verification failed", TunnelCause::host_key_unknown},
    {"Could not resolve hostname", TunnelCause::unknown_name},
    {"Name or service not known", TunnelCause::unknown_name},
    {"Temporary failure in name resolution", TunnelCause::unknown_name},
    {"Permission denied", TunnelCause::login_refused},
    {"Too many authentication failures", TunnelCause::login_refused},
    {"Connection refused", TunnelCause::refused},
    {"kex_exchange_identification", TunnelCause::refused},
    {"Network is unreachable", TunnelCause::no_route},
    {"No route to host", TunnelCause::no_route},
    {"Timeout, server", TunnelCause::dropped},
    {"timed out", TunnelCause::no_answer},
    {"Connection reset", TunnelCause::dropped},
    {"Broken pipe", TunnelCause::dropped},
    {"closed by remote host", TunnelCause::dropped},
    {"Connection closed by", TunnelCause::dropped},
    {"Connection to ", TunnelCause::dropped},
    {"packet_write_wait", TunnelCause::dropped},
    {"client_loop", TunnelCause::dropped},
}};

std::string server_text(const TunnelConfig& config) { return config.host + ":" + std::to_string(config.port); }

}  // namespace

TunnelCause classify_tunnel_exit(int exit_code, std::string_view stderr_text, std::uint16_t remote_port) {
  // The refusal names the port on its own line; a message about another port is some other trouble.
  for (auto line : split_lines(stderr_text))
    if (is_own_forward_refused(line, remote_port)) return TunnelCause::port_held;
  for (const auto& [mark, cause] : kMarks)
    if (stderr_text.find(mark) != std::string_view::npos) return cause;
  // Killed by a signal, or the session ended without a word from ssh: the connection is gone.
  if (exit_code != 255 && stderr_text.empty()) return TunnelCause::dropped;
  return TunnelCause::other;
}

std::string tunnel_cause_text(TunnelCause cause, const TunnelConfig& config, int exit_code, std::string_view held_by) {
  switch (cause) {
    case TunnelCause::unknown_name:
      return "서버 이름 " + config.host +
             " 의 주소를 찾지 못했습니다. 터널 서버의 호스트 주소가 맞는지, 이 PC 가 인터넷에 연결되어 있는지 "
             "확인하세요.";
    case TunnelCause::refused:
      return "서버 " + server_text(config) +
             " 가 연결을 거부했습니다. 서버에서 sshd 가 실행 중인지, 포트 번호가 맞는지 확인하세요.";
    case TunnelCause::no_answer:
      return "서버 " + server_text(config) +
             " 가 응답하지 않습니다. 서버가 켜져 있는지, 방화벽이 이 포트를 막고 있지 않은지 확인하세요.";
    case TunnelCause::no_route:
      return "이 PC 에서 서버 " + config.host +
             " 로 가는 네트워크 경로가 없습니다. 이 PC 의 네트워크 연결을 확인하세요.";
    case TunnelCause::host_key_changed:
      return "서버 " + config.host +
             " 의 호스트 키가 전에 등록한 키와 다릅니다. 서버를 다시 설치했는지 관리자에게 확인한 뒤, known_hosts 에서 "
             "옛 키를 지우고 SSH 화면의 '호스트 키 지금 등록'으로 다시 등록하세요.";
    case TunnelCause::host_key_unknown:
      return "서버 " + config.host +
             " 의 호스트 키가 등록되어 있지 않습니다. SSH 화면에서 '호스트 키 지금 등록'을 누르거나 '처음 접속하는 "
             "서버의 호스트 키 자동 등록'을 켜세요.";
    case TunnelCause::login_refused:
      return "서버가 " + config.user +
             " 계정의 로그인을 거부했습니다(키가 받아들여지지 않음). 호스트 화면에서 비밀번호로 키를 등록하거나 사용자 "
             "이름과 키 파일을 확인하세요.";
    case TunnelCause::port_held: {
      std::string text = "서버의 원격 포트 " + std::to_string(config.remote_port) + " 를 다른 연결이 쓰고 있습니다";
      if (!held_by.empty()) text += "(" + std::string(held_by) + ")";
      return text + ". 다른 PC 가 같은 포트를 쓴다면 동작 화면에서 서버 쪽 포트를 바꾸세요. 잠시 뒤 다시 시도합니다.";
    }
    case TunnelCause::dropped: return "서버 " + server_text(config) + " 와의 연결이 끊겼습니다. 곧 다시 연결합니다.";
    case TunnelCause::ssh_missing:
      return "ssh 를 실행하지 못했습니다. 이 PC 에 OpenSSH 클라이언트가 설치되어 있는지 확인하세요.";
    case TunnelCause::other: break;
  }
  return "ssh 가 코드 " + std::to_string(exit_code) + " 로 끝났습니다. tunnel.log 에서 ssh 의 메시지를 확인하세요.";
}

}  // namespace pelsor
