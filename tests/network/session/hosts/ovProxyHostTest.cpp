// Two real hosts with the python stand-in HTTP proxy between them: alice's
// preferences name the proxy (type 1), which asks for Basic credentials
// and joins each granted tunnel to the host and port its CONNECT named,
// here bob's second port, 443. Her prompts are answered from a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"
#include "StandinProxy.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;
using ovtest::StandinProxy;

// "Proxy-Authorization: Basic base64(u:bad)" and "(u:p)".
const char kBad[] = "Basic dTpiYWQ=";
const char kGood[] = "Basic dTpw";

bool WaitForLog(const LabHost& aHost, const std::string& aNeedle) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (aHost.Log().find(aNeedle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The credentials each request head carried ("" for none), in order.
std::vector<std::string> Credentials(const std::vector<StandinProxy::Request>& aRequests) {
  std::vector<std::string> found;
  for (const auto& request : aRequests) {
    const std::string kName = "Proxy-Authorization: ";
    size_t at = request.mHead.find(kName);
    found.push_back(at == std::string::npos ? ""
                                            : request.mHead.substr(at + kName.size(),
                                                                   request.mHead.find("\r\n", at) - at - kName.size()));
  }
  return found;
}

// Alice types a wrong password and has it saved; the proxy refuses it and
// she types the right one, unsaved. The refused login is forgotten in her
// saved logins too: once her host restarts, the proxy's challenge finds no
// saved login and she is asked again, instead of the wrong password being
// sent.
TEST(ProxyHosts, AWrongSavedPasswordIsNotOfferedAfterARestart) {
  // Only the test's connections meet the proxy (and the prompts): the
  // hosts stay off the hub.
  setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
  const std::string bobProfile = world.MakeProfile("bob", {"alice"});
  ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
  LabHost bob;
  ASSERT_TRUE(bob.Start("bob", bobProfile)) << bob.Error();
  if (!WaitForLog(bob, "Listening to new TCP connections on port 443"))
    GTEST_SKIP() << "bob does not listen on 443 (it needs root in the test's network namespace): " << bob.Log();
  // One proxy for both runs: its port and realm name the saved login.
  StandinProxy proxy("basic:u:p", true);
  ASSERT_GT(proxy.Port(), 0);
  std::ofstream(aliceProfile + "/prefs.js", std::ios::app)
      << "user_pref(\"network.proxy.type\", 1);\n"
      << "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
      << "user_pref(\"network.proxy.http_port\", " << proxy.Port() << ");\n";
  const std::string answers = aliceProfile + "/answers";
  const std::string road = "road " + world.UserId("bob") + " httpproxy";
  const std::string reached = "ok 6 httpproxy " + world.UserId("bob");
  const std::string prime = "prime " + world.UserId("bob") + " " + std::to_string(bob.Port());

  std::ofstream(answers) << "login\tu\tbad\tchecked\nlogin\tu\tp\tunchecked\n";
  LabHost alice;
  ASSERT_TRUE(alice.Start("alice", aliceProfile, {"--answers", answers})) << alice.Error();
  ASSERT_EQ(alice.Ask(prime), "ok");
  EXPECT_EQ(alice.Ask(road), reached) << alice.Log();
  const std::vector<std::string> first = Credentials(proxy.Requests());
  EXPECT_EQ(first, (std::vector<std::string>{"", kBad, kGood}));
  ASSERT_EQ(alice.Stop(), 0) << alice.Log();

  std::ofstream(answers) << "login\tu\tp\tunchecked\n";
  ASSERT_TRUE(alice.Start("alice", aliceProfile, {"--answers", answers})) << alice.Error();
  ASSERT_EQ(alice.Ask(prime), "ok");
  EXPECT_EQ(alice.Ask(road), reached) << alice.Log();
  const std::vector<std::string> all = Credentials(proxy.Requests());
  ASSERT_GE(all.size(), first.size());
  const std::vector<std::string> second(all.begin() + long(first.size()), all.end());
  EXPECT_EQ(second, (std::vector<std::string>{"", kGood})) << "after the restart";
  if (HasFailure()) ADD_FAILURE() << "alice:\n" << alice.Log() << "\nbob:\n" << bob.Log();
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
  EXPECT_EQ(bob.Stop(), 0) << bob.Log();
}

}  // namespace
