// Several processes changing the settings files at the same moment: every change that replies
// saved must still be in the file afterwards, and nothing another process set may be undone.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "store/behavior_file.h"
#include "store/hosts_file.h"
#include "support/app_fixture.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

// Runs the jobs at the same moment, each on its own thread.
void at_once(const std::vector<std::function<void()>>& jobs) {
  std::vector<std::thread> threads;
  for (const auto& job : jobs) threads.emplace_back(job);
  for (auto& thread : threads) thread.join();
}

json reply_data(const test::ProgramResult& result) {
  json reply = json::parse(result.out, nullptr, false);
  EXPECT_FALSE(reply.is_discarded()) << result;
  EXPECT_EQ(reply.value("ok", false), true) << result;
  return reply.is_object() && reply.contains("data") ? reply["data"] : json();
}

HostsDocument hosts_on_disk(const test::TempHome& home) {
  auto document = parse_hosts_text(test::read_text(home.data_dir() / "hosts.toml"));
  EXPECT_TRUE(document) << (document ? "" : document.error());
  return document ? *document : HostsDocument{};
}

std::set<std::string> host_names(const HostsDocument& document) {
  std::set<std::string> names;
  for (const auto& host : document.hosts) names.insert(host.name);
  return names;
}

std::string save_host_args(const std::string& name) {
  return json{{"host", {{"name", name}, {"host", "h"}, {"user", "u"}}}}.dump();
}

// A saved reply lists the hosts after its save: its own host must be among them.
void expect_saved_with(const test::ProgramResult& result, const std::string& name) {
  json data = reply_data(result);
  EXPECT_EQ(data.value("saved", false), true) << result;
  bool listed = false;
  for (const auto& host : data.value("hosts", json::array())) listed |= host.value("name", "") == name;
  EXPECT_TRUE(listed) << name << " missing from its own reply";
}

// Before the data folder had a lock, 2 writers lost a host in about one round of three and 4
// writers in more than one of two; these rounds showed losses every run.
TEST(SettingsRace, ConcurrentHostSavesLoseNothing) {
  for (int writers : {2, 4}) {
    SCOPED_TRACE(writers);
    test::TempHome home;
    const test::ProgramResult listed = test::run_pelsor_cmd({"hosts.list"});
    ASSERT_EQ(listed.exit_code, 0) << listed;
    std::set<std::string> expected = host_names(hosts_on_disk(home));
    const int rounds = writers == 2 ? 30 : 15;
    for (int round = 0; round < rounds; ++round) {
      std::vector<test::ProgramResult> results(writers);
      std::vector<std::function<void()>> jobs;
      for (int w = 0; w < writers; ++w) {
        std::string name = "r" + std::to_string(round) + "w" + std::to_string(w);
        expected.insert(name);
        jobs.push_back(
            [&results, w, name] { results[w] = test::run_pelsor_cmd({"hosts.save", save_host_args(name)}); });
      }
      at_once(jobs);
      for (int w = 0; w < writers; ++w)
        expect_saved_with(results[w], "r" + std::to_string(round) + "w" + std::to_string(w));
    }
    EXPECT_EQ(host_names(hosts_on_disk(home)), expected);
  }
}

// A deny list set beside a host save used to be undone by the save in about half the rounds.
TEST(SettingsRace, DenyListSetBesideAHostSaveStays) {
  test::TempHome home;
  const test::ProgramResult listed = test::run_pelsor_cmd({"hosts.list"});
  ASSERT_EQ(listed.exit_code, 0) << listed;
  for (int round = 0; round < 30; ++round) {
    const std::string pattern = "deny" + std::to_string(round);
    const std::string host = "h" + std::to_string(round);
    test::ProgramResult security, save;
    at_once({[&] { security = test::run_pelsor_cmd({"security.set", json{{"list", {pattern}}}.dump()}); },
             [&] { save = test::run_pelsor_cmd({"hosts.save", save_host_args(host)}); }});
    EXPECT_EQ(reply_data(security).value("saved", false), true) << security;
    expect_saved_with(save, host);
    HostsDocument on_disk = hosts_on_disk(home);
    EXPECT_EQ(on_disk.deny, std::optional<std::vector<std::string>>({pattern})) << "round " << round;
    EXPECT_TRUE(host_names(on_disk).contains(host)) << "round " << round;
  }
}

// Two behaviour changes of different keys: before, one was lost in about half the rounds.
TEST(SettingsRace, BehaviourSetsOfDifferentKeysBothStay) {
  test::TempHome home;
  for (int round = 0; round < 30; ++round) {
    const int port = 2000 + round;
    const std::string via = "via" + std::to_string(round);
    test::ProgramResult by_port, by_via;
    at_once({[&] { by_port = test::run_pelsor_cmd({"behavior.set", json{{"tunnelPort", port}}.dump()}); },
             [&] { by_via = test::run_pelsor_cmd({"behavior.set", json{{"tunnelVia", via}}.dump()}); }});
    EXPECT_EQ(reply_data(by_port).value("tunnelPort", 0), port);
    EXPECT_EQ(reply_data(by_via).value("tunnelVia", ""), via);
    BehaviorSettings on_disk = load_behavior(home.data_dir()).settings;
    EXPECT_EQ(on_disk.tunnel_remote_port, port) << "round " << round;
    EXPECT_EQ(on_disk.tunnel_via, via) << "round " << round;
  }
}

class ManagerBesideCommandLine : public test::AppFixture {};

// The running manager and pelsor-cmd change hosts.toml at the same moment.
TEST_F(ManagerBesideCommandLine, HostSavesOfBothStay) {
  std::set<std::string> expected = host_names(hosts_on_disk(home_));
  for (int round = 0; round < 30; ++round) {
    const std::string mine = "m" + std::to_string(round), theirs = "c" + std::to_string(round);
    expected.insert({mine, theirs});
    CommandResult in_process;
    test::ProgramResult outside;
    at_once({[&] { in_process = run("hosts.save", save_host_args(mine)); },
             [&] { outside = test::run_pelsor_cmd({"hosts.save", save_host_args(theirs)}); }});
    ASSERT_TRUE(in_process) << in_process.error();
    EXPECT_EQ((*in_process)["saved"], true);
    expect_saved_with(outside, theirs);
  }
  EXPECT_EQ(host_names(hosts_on_disk(home_)), expected);
  // The manager's own view caught up with the other process's saves.
  const json list = ok("hosts.list", R"({"reload":true})");
  std::set<std::string> listed;
  for (const auto& host : list["hosts"]) listed.insert(host["name"]);
  EXPECT_EQ(listed, expected);
}

// A setting changed from the command line while the manager runs is neither undone by the
// manager's next change nor hidden from its reply.
TEST_F(ManagerBesideCommandLine, BehaviourChangedOutsideIsKept) {
  ok("behavior.set", R"({"tunnelPort":2500})");
  auto outside = test::run_pelsor_cmd({"behavior.set", R"({"tunnelPort":3000,"tunnelVia":"gate"})"});
  ASSERT_EQ(outside.exit_code, 0) << outside;
  json data = ok("behavior.set", R"({"stealth":true})");
  EXPECT_EQ(data["tunnelPort"], 3000);
  EXPECT_EQ(data["tunnelVia"], "gate");
  EXPECT_EQ(data["stealth"], true);
  BehaviorSettings on_disk = load_behavior(home_.data_dir()).settings;
  EXPECT_EQ(on_disk.tunnel_remote_port, 3000);
  EXPECT_EQ(on_disk.tunnel_via, "gate");
  EXPECT_TRUE(on_disk.stealth_mode);
  EXPECT_EQ(ok("behavior.get")["tunnelPort"], 3000);
}

}  // namespace
}  // namespace pelsor
