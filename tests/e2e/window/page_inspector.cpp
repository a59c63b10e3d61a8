#include "window/page_inspector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <stdexcept>

namespace pelsor::e2e {

namespace {

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{30, 0};  // a broken run fails instead of hanging
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("inspector connection closed");
    done += static_cast<std::size_t>(n);
  }
}

std::string read_exact(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, bytes.data() + done, count - done);
    if (n <= 0) throw std::runtime_error("inspector connection closed");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The body of the answer to a GET (the server keeps the connection open: read by its length).
std::string http_get(int port, const std::string& path) {
  int fd = connect_loopback(port);
  if (fd < 0) return "";
  std::string body;
  try {
    write_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string head;
    while (!head.ends_with("\r\n\r\n")) head += read_exact(fd, 1);
    static const std::regex length_header(R"(\r\nContent-Length: *([0-9]+))", std::regex::icase);
    std::smatch length;
    if (std::regex_search(head, length, length_header)) body = read_exact(fd, std::stoul(length[1].str()));
  } catch (const std::runtime_error&) {
    body.clear();  // not serving yet
  }
  close(fd);
  return body;
}

}  // namespace

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

PageInspector::~PageInspector() { disconnect(); }

void PageInspector::disconnect() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

bool PageInspector::connect(int port, const std::string& url_prefix) {
  // The inspector's start page lists each target's address and the socket path that reaches it.
  const std::string listing = http_get(port, "/");
  static const std::regex row(R"re(class="targeturl">([^<]*)</div>.*?ws=' \+ window\.location\.host \+ '([^']*)')re");
  std::string socket_path;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), row); it != std::sregex_iterator(); ++it)
    if ((*it)[1].str().starts_with(url_prefix)) socket_path = (*it)[2].str();
  if (socket_path.empty()) return false;

  socket_ = connect_loopback(port);
  if (socket_ < 0) return false;
  write_all(socket_, "GET " + socket_path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string head;
  while (!head.ends_with("\r\n\r\n")) head += read_exact(socket_, 1);
  if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("inspector refused: " + head);
  // The page's inspector target comes first.
  auto created = nlohmann::json::parse(receive_text());
  target_ = created["params"]["targetInfo"]["targetId"].get<std::string>();
  return true;
}

nlohmann::json PageInspector::call(const std::string& method, const nlohmann::json& params) {
  const int id = next_id_++;
  nlohmann::json inner = {{"id", id}, {"method", method}, {"params", params}};
  nlohmann::json outer = {{"id", id},
                          {"method", "Target.sendMessageToTarget"},
                          {"params", {{"targetId", target_}, {"message", inner.dump()}}}};
  send_text(outer.dump());
  for (;;) {
    auto message = nlohmann::json::parse(receive_text());
    if (message.value("method", "") != "Target.dispatchMessageFromTarget") continue;
    auto reply = nlohmann::json::parse(message["params"]["message"].get<std::string>());
    if (reply.contains("method")) {
      events_.push_back(std::move(reply));
      continue;
    }
    if (reply.value("id", -1) != id) continue;
    if (reply.contains("error")) throw std::runtime_error(reply["error"].dump());
    return reply["result"];
  }
}

std::vector<nlohmann::json> PageInspector::events(const std::string& method) const {
  std::vector<nlohmann::json> found;
  for (const auto& event : events_)
    if (event["method"] == method) found.push_back(event["params"]);
  return found;
}

nlohmann::json PageInspector::evaluate(const std::string& expression) {
  auto result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (result.value("wasThrown", false)) return {{"thrown", result["result"].value("description", "")}};
  return result["result"].value("value", nlohmann::json());
}

void PageInspector::send_text(const std::string& text) {
  // Client frames are masked; a fixed mask is as good as any for a local test.
  std::string frame = "\x81";
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else if (text.size() < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(text.size() >> 8);
    frame += static_cast<char>(text.size() & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  write_all(socket_, frame);
}

std::string PageInspector::receive_text() {
  std::string message;
  for (;;) {
    std::string head = read_exact(socket_, 2);
    const bool final_frame = head[0] & 0x80;
    const int opcode = head[0] & 0x0F;
    std::uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      std::string extended = read_exact(socket_, 2);
      length = (static_cast<unsigned char>(extended[0]) << 8) | static_cast<unsigned char>(extended[1]);
    } else if (length == 127) {
      std::string extended = read_exact(socket_, 8);
      length = 0;
      for (char c : extended) length = (length << 8) | static_cast<unsigned char>(c);
    }
    std::string payload = read_exact(socket_, length);
    if (opcode == 0x8) throw std::runtime_error("inspector closed the connection");
    if (opcode == 0x1 || opcode == 0x0) message += payload;
    if (final_frame && (opcode == 0x1 || opcode == 0x0)) return message;
  }
}

}  // namespace pelsor::e2e
