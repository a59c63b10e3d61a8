// Each way a tunnel ssh fails is told apart from what OpenSSH said, and named in words a user
// can act on.
#include "tunnel/cause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pelsor {
namespace {

TEST(TunnelCause, ReadFromWhatSshSaid) {
  struct Case {
    int code;
    const char* said;
    TunnelCause cause;
  };
  const Case cases[] = {
      {255, "ssh: Could not resolve hostname gw.invalid: Name or service not known\r\n", TunnelCause::unknown_name},
      {255, "ssh: Could not resolve hostname gw: Temporary failure in name resolution\r\n", TunnelCause::unknown_name},
      {255, "ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n", TunnelCause::refused},
      {255,
       "kex_exchange_identification: Connection closed by remote host\r\nConnection closed by 127.0.0.1 port 22\r\n",
       TunnelCause::refused},
      {255, "ssh: connect to host 192.0.2.1 port 22: Connection timed out\r\n", TunnelCause::no_answer},
      {255, "Connection timed out during banner exchange\r\nConnection to 127.0.0.1 port 2222 timed out\r\n",
       TunnelCause::no_answer},
      {255, "ssh: connect to host 192.0.2.1 port 22: Network is unreachable\r\n", TunnelCause::no_route},
      {255, "ssh: connect to host 192.0.2.1 port 22: No route to host\r\n", TunnelCause::no_route},
      {255,
       "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
       "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
       "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\r\n"
       "Host key verification failed.\r\n",
       TunnelCause::host_key_changed},
      {255,
       "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict checking.\r\n"
       "Host key verification failed.\r\n",
       TunnelCause::host_key_unknown},
      {255, "pelsor-sshtest@127.0.0.1: Permission denied (publickey,password).\r\n", TunnelCause::login_refused},
      {255, "Error: remote port forwarding failed for listen port 39089\r\n", TunnelCause::port_held},
      // Another port's refusal is no refusal of ours.
      {255, "Error: remote port forwarding failed for listen port 3908\r\n", TunnelCause::other},
      {255, "Timeout, server 127.0.0.1 not responding.\r\n", TunnelCause::dropped},
      {255, "client_loop: send disconnect: Broken pipe\r\n", TunnelCause::dropped},
      {255, "Connection to 127.0.0.1 closed by remote host.\r\n", TunnelCause::dropped},
      {255, "Read from remote host 127.0.0.1: Connection reset by peer\r\n", TunnelCause::dropped},
      // The session ended without a word: the connection is gone.
      {0, "", TunnelCause::dropped},
      {137, "", TunnelCause::dropped},
      {255, "something new OpenSSH says\r\n", TunnelCause::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_tunnel_exit(c.code, c.said, 39089), c.cause) << c.said;
}

TEST(TunnelCause, EverySentenceNamesWhatHappenedAndWhatToDo) {
  const TunnelConfig config{"gw.example", "deploy", "", 2222, 39089, 22, false};
  EXPECT_EQ(
      tunnel_cause_text(TunnelCause::refused, config, 255),
      "서버 gw.example:2222 가 연결을 거부했습니다. 서버에서 sshd 가 실행 중인지, 포트 번호가 맞는지 확인하세요.");
  EXPECT_EQ(tunnel_cause_text(TunnelCause::port_held, config, 255, "다른 계정(uid 0)의 프로그램"),
            "서버의 원격 포트 39089 를 다른 연결이 쓰고 있습니다(다른 계정(uid 0)의 프로그램). 다른 PC 가 같은 포트를 "
            "쓴다면 동작 화면에서 서버 쪽 포트를 바꾸세요. 잠시 뒤 다시 시도합니다.");
  EXPECT_EQ(tunnel_cause_text(TunnelCause::other, config, 3),
            "ssh 가 코드 3 로 끝났습니다. tunnel.log 에서 ssh 의 메시지를 확인하세요.");
  // No two causes share a sentence.
  std::vector<std::string> seen;
  for (int cause = 0; cause <= static_cast<int>(TunnelCause::other); ++cause) {
    std::string text = tunnel_cause_text(static_cast<TunnelCause>(cause), config, 255);
    EXPECT_EQ(std::ranges::count(seen, text), 0) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    seen.push_back(text);
  }
}

}  // namespace
}  // namespace pelsor
