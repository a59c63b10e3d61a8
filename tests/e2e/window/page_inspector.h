// Runs scripts in the manager's real web view through WebKit's remote inspector, which the engine
// opens on a loopback port when the test starts the program with WEBKIT_INSPECTOR_HTTP_SERVER.
// The program itself has no test hook.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pelsor::e2e {

// A free loopback port for the inspector.
int free_loopback_port();

class PageInspector {
 public:
  PageInspector() = default;
  ~PageInspector();
  PageInspector(const PageInspector&) = delete;
  PageInspector& operator=(const PageInspector&) = delete;

  // Connects to the page whose address starts with the prefix; false while it is not listed yet.
  bool connect(int port, const std::string& url_prefix);
  // Closes the connection (the engine serves one inspector connection at a time).
  void disconnect();

  // The script's value (returned by value); a thrown error comes back as {"thrown": text}.
  nlohmann::json evaluate(const std::string& expression);

  // Calls an inspector method in the page and returns its result. Events that arrive meanwhile
  // are kept for events().
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object());

  // The kept events of the given method, e.g. Network.responseReceived (their params).
  std::vector<nlohmann::json> events(const std::string& method) const;

 private:
  void send_text(const std::string& text);
  std::string receive_text();

  int socket_ = -1;
  std::string target_;
  int next_id_ = 1;
  std::vector<nlohmann::json> events_;
};

}  // namespace pelsor::e2e
