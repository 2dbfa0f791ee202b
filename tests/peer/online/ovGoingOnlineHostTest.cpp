// A peer that has only its user certificate (no preferences at all) finds
// the stand-in hub and goes online, in the order the online service takes
// the steps; with the hub stopped it goes down and retries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

// The operator's certificates from the session PKI's kept keys, so that the
// hub and the lab's users trust each other; empty on success.
std::string MakeOperator(ovtest::SessionWorld& aWorld, std::string* aDir) {
  *aDir = fs::path(aWorld.Pki()).parent_path() / "operator";
  std::error_code ec;
  fs::create_directories(fs::path(*aDir) / "keys");
  for (const auto& entry : fs::directory_iterator(fs::path(aWorld.Pki()) / "keys"))
    if (entry.path().extension() == ".key") fs::copy(entry.path(), fs::path(*aDir) / "keys", ec);
  std::string out;
  if (ovtest::RunShell(std::string(OV_SOURCE_DIR) + "/tools/operator-certificates " + *aDir + " " +
                           aWorld.Extension(),
                       &out) != 0)
    return out;
  ovtest::OperatorWorld::WritePrefs(*aDir + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");"});
  return "";
}

// Where each line first appears in aLog, in the order given; npos for a
// line that is missing.
std::vector<size_t> Positions(const std::string& aLog, const std::vector<std::string>& aLines) {
  std::vector<size_t> at;
  for (const std::string& line : aLines) at.push_back(aLog.find(line));
  return at;
}

// coturn as the STUN server where the super hub's host is, ended with the
// object.
class Coturn {
 public:
  Coturn() {
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      // Two addresses: the NAT tests ask for answers from the other one.
      execlp("turnserver", "turnserver", "-n", "-S", "-L", "127.0.0.1", "-L", "127.0.0.2", "-p", "3478", "--no-cli",
             "--no-tls", "--no-dtls", "--no-tcp-relay", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Coturn() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
  }
  bool Started() const { return mPid > 0; }

 private:
  pid_t mPid = -1;
};

TEST(GoingOnline, AFreshProfileFindsTheHubAndGoesOnline) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  std::string dir;
  ASSERT_EQ(MakeOperator(world, &dir), "");
  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();

  // No preference file: every setting is the built-in one.
  const std::string profile = world.MakeProfile("alice", {});
  ASSERT_FALSE(fs::exists(fs::path(profile) / "prefs.js"));
  ovtest::OperatorHost alice;
  ASSERT_TRUE(alice.Start(profile, world.Extension()));
  ASSERT_TRUE(alice.WaitForLog("Notifing ovelandi-network-up"))
      << alice.Output() << alice.Log() << "\nHUB\n" << hub.Log();
  const std::string log = alice.Log();
  const std::vector<std::string> steps = {
      "Peer instance started up",
      "Notifing ovelandi-network-connecting",
      "Features determined with 0x00000000",
      "Performing STUN discovery",
      "Connecting to hub " OV_BUILTIN_HUB_IDENTITY,
      "Connecting to hub " OV_BUILTIN_HUB_IDENTITY " succeeded",
      "Notifing ovelandi-network-discovered",
      "Local network information uploaded",
      "Binding to hub " OV_BUILTIN_HUB_IDENTITY,
      "Binding hub " OV_BUILTIN_HUB_IDENTITY " using session (compatibility)",
      "Notifing ovelandi-network-up",
  };
  const std::vector<size_t> at = Positions(log, steps);
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << steps[i] << "\n" << log;
    if (i > 0) {
      EXPECT_GT(at[i], at[i - 1]) << steps[i] << " before " << steps[i - 1] << "\n" << log;
    }
  }
  EXPECT_EQ(log.find("Notifing ovelandi-network-down"), std::string::npos) << log;
  EXPECT_EQ(alice.Stop(), 0) << alice.Output();
  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
}

size_t Count(const std::string& aText, const std::string& aPart) {
  size_t count = 0;
  for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + aPart.size())) ++count;
  return count;
}

// Without UPnP no port opening is tried. With the hub gone the tie breaks
// and the network goes down; the attempt at once finds no hub to ask
// (0x86680006), which asks the status page and spends no more immediate
// attempts: the next comes after a random 60 to 150 s.
TEST(GoingOnline, AHubThatGoesAwayIsRetriedAfterADelay) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  std::string dir;
  ASSERT_EQ(MakeOperator(world, &dir), "");
  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();

  // coturn answers the plain message types.
  Coturn stun;
  ASSERT_TRUE(stun.Started());
  const std::string profile = world.MakeProfile("bob", {});
  ovtest::OperatorWorld::WritePrefs(profile, {"user_pref(\"ovelandi.use_upnp\", false);",
                                              "user_pref(\"ovelandi.stun_plain_message_types\", true);"});
  ovtest::OperatorHost bob;
  ASSERT_TRUE(bob.Start(profile, world.Extension()));
  ASSERT_TRUE(bob.WaitForLog("Notifing ovelandi-network-up")) << bob.Output() << bob.Log() << "\nHUB\n" << hub.Log();
  // STUN answered beside the hub query, before the hub was announced.
  EXPECT_EQ(bob.Log().find("STUN discovery failed"), std::string::npos) << bob.Log();
  EXPECT_LT(bob.Log().find("Performing STUN discovery"), bob.Log().find("Connecting to hub " OV_BUILTIN_HUB_IDENTITY))
      << bob.Log();
  EXPECT_NE(bob.Log().find("No router ports (0x80004005): external ports -1"), std::string::npos) << bob.Log();
  EXPECT_EQ(bob.Log().find("Port forwarding operation"), std::string::npos) << bob.Log();
  EXPECT_NE(bob.Log().find("Binding hub " OV_BUILTIN_HUB_IDENTITY " using session (compatibility)"),
            std::string::npos)
      << bob.Log();

  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
  ASSERT_TRUE(bob.WaitForLog("Tie with hub " OV_BUILTIN_HUB_IDENTITY " broken")) << bob.Log();
  auto delayed = [&bob]() {
    const std::string log = bob.Log();
    for (size_t at = log.find("Hub will be reconnected in "); at != std::string::npos;
         at = log.find("Hub will be reconnected in ", at + 1)) {
      const int seconds = atoi(log.c_str() + at + strlen("Hub will be reconnected in "));
      if (seconds != 0) return seconds;
    }
    return 0;
  };
  // Polled for its line, up to a minute.
  for (int i = 0; i < 600 && delayed() == 0; ++i) usleep(100000);
  const int seconds = delayed();
  EXPECT_GE(seconds, 60) << bob.Log();
  EXPECT_LE(seconds, 150) << bob.Log();
  const std::string log = bob.Log();
  const std::string afterTie = log.substr(log.find("Tie with hub " OV_BUILTIN_HUB_IDENTITY " broken"));
  const std::string untilDelay = afterTie.substr(0, afterTie.find("Hub will be reconnected in " + std::to_string(seconds)));
  EXPECT_EQ(Count(untilDelay, "Hub will be reconnected in 0 sec"), 1u) << untilDelay;
  EXPECT_EQ(Count(untilDelay, "Notifing ovelandi-network-down"), 2u) << untilDelay;
  EXPECT_NE(untilDelay.find("Hub query fails, hub count=0, result=0x86680006"), std::string::npos) << untilDelay;
  EXPECT_EQ(bob.Stop(), 0) << bob.Output();
}

std::string Rows(const std::string& aDatabase) {
  std::string out;
  ovtest::RunShell("sqlite3 " + aDatabase + " 'SELECT recipient FROM envelopes ORDER BY id'", &out);
  return out;
}

// A packet the hub kept for bob while he was away reaches him when his
// network comes up: his offline client asks at once, the hub delivers and
// deletes it once bob acknowledged it.
TEST(GoingOnline, WhatTheHubKeptArrivesAtNetworkUp) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  std::string dir;
  ASSERT_EQ(MakeOperator(world, &dir), "");
  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();
  const std::string database = dir + "/hub/offline.sqlite";
  const std::string bobId = world.UserId("bob");

  ovtest::LabHost alice;
  ASSERT_TRUE(alice.Start("alice", world.MakeProfile("alice", {"bob"}))) << alice.Error();
  ASSERT_EQ(alice.Ask("prime " OV_BUILTIN_HUB_IDENTITY " 36001"), "ok");
  ASSERT_EQ(alice.Ask("session " OV_BUILTIN_HUB_IDENTITY).rfind("ok", 0), 0u) << alice.Log() << hub.Log();
  ASSERT_EQ(alice.Ask("mcast " OV_BUILTIN_HUB_IDENTITY " 10003 7 " + bobId), "ok");
  ASSERT_EQ(alice.Call("statuses 1 30000").size(), 2u) << hub.Log();
  ASSERT_EQ(Rows(database), bobId + "\n");
  EXPECT_EQ(alice.Stop(), 0);

  const std::string profile = world.MakeProfile("bob", {"alice"});
  ovtest::OperatorWorld::WritePrefs(profile, {"user_pref(\"ovelandi.use_upnp\", false);"});
  ovtest::OperatorHost bob;
  ASSERT_TRUE(bob.Start(profile, world.Extension()));
  ASSERT_TRUE(bob.WaitForLog("Performing receive offline")) << bob.Output() << bob.Log() << "\nHUB\n" << hub.Log();
  EXPECT_LT(bob.Log().find("Notifing ovelandi-network-up"), bob.Log().find("Performing receive offline"));
  // Delivered and acknowledged: the hub let go of it.
  for (int i = 0; i < 600 && !Rows(database).empty(); ++i) usleep(100000);
  EXPECT_EQ(Rows(database), "") << bob.Log() << "\nHUB\n" << hub.Log();
  EXPECT_EQ(bob.Stop(), 0) << bob.Output();
  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
}

// The status page through the stand-in's control socket: with no hub to
// ask (the super hub's address leads nowhere) the peer asks the page; a 503
// with "X-Recheck: 2" is told once and rechecked every 2 s; once the page
// is fine with a dispersion of 3 s one reconnection comes within 3 s.
TEST(GoingOnline, TheStatusPageHoldsReconnectionsDuringMaintenance) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  std::string dir;
  ASSERT_EQ(MakeOperator(world, &dir), "");
  const std::string control = dir + "/control";
  ovtest::OperatorWorld::WritePrefs(dir + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");",
                                                   "user_pref(\"ovelandi.operator.control\", \"" + control + "\");"});
  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();
  ASSERT_EQ(ovtest::OperatorControl(control, "maintenance 2"), "ok maintenance 2\n");

  const std::string profile = world.MakeProfile("carol", {});
  ovtest::OperatorWorld::WritePrefs(
      profile, {"user_pref(\"ovelandi.use_upnp\", false);", "user_pref(\"ovelandi.superhub\", \"127.0.0.1:36009\");",
                "user_pref(\"ovelandi.network_status_check_url\", \"http://127.0.0.1:36001/network_status.php\");"});
  ovtest::OperatorHost carol;
  ASSERT_TRUE(carol.Start(profile, world.Extension()));
  ASSERT_TRUE(carol.WaitForLog("Next status web page recheck in 2 seconds")) << carol.Log();
  // Two rechecks later it was still told only once.
  const std::string recheck = "Status web page connected with result 0x00000000";
  for (int i = 0; i < 600 && Count(carol.Log(), recheck) < 3; ++i) usleep(100000);
  ASSERT_GE(Count(carol.Log(), recheck), 3u) << carol.Log();
  EXPECT_EQ(Count(carol.Log(), "Triggering ovelandi-network-maintenance"), 1u) << carol.Log();
  // The retry planned by the failure was cancelled and none followed.
  {
    const std::string held = carol.Log();
    const std::string since = held.substr(held.find("Triggering ovelandi-network-maintenance"));
    EXPECT_NE(held.find("Hub reconnection canceled"), std::string::npos) << held;
    EXPECT_EQ(since.find("Hub will be reconnected in "), std::string::npos) << since;
  }

  ASSERT_EQ(ovtest::OperatorControl(control, "dispersion 3"), "ok dispersion 3\n");
  ASSERT_EQ(ovtest::OperatorControl(control, "maintenance 0"), "ok maintenance 0\n");
  ASSERT_TRUE(carol.WaitForLog("Status web page tells us the network should be ok")) << carol.Log();
  const std::string log = carol.Log();
  const std::string after = log.substr(log.find("Status web page tells us the network should be ok"));
  const size_t planned = after.find("Hub will be reconnected in ");
  ASSERT_NE(planned, std::string::npos) << after;
  EXPECT_LE(atoi(after.c_str() + planned + strlen("Hub will be reconnected in ")), 2) << after;
  // The reconnection itself: a new attempt within the 3 s.
  ASSERT_TRUE(carol.WaitForLog("Hub query fails", 0));
  for (int i = 0; i < 100 && Count(carol.Log().substr(log.size()), "Notifing ovelandi-network-connecting") == 0; ++i)
    usleep(100000);
  EXPECT_GE(Count(carol.Log().substr(log.size()), "Notifing ovelandi-network-connecting"), 1u) << carol.Log();
  EXPECT_EQ(carol.Stop(), 0) << carol.Output();
  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
}

}  // namespace
