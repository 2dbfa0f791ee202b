// The stand-in hub's resolver, hub information and features protocols, as
// peers speak them over TLS on 127.0.0.1:36001 (python3 clients with user
// certificates from the kept users' authority, and without one), in a
// network namespace of the test's own. Each case runs its requests on one
// connection and compares the answers line by line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ovDeploymentSettings.h"

namespace {

// The names equal the CN of the certificates made in SetUpTestSuite(); the cases expect an
// announcement in any other name to be refused.
const std::string kAlice = std::string("alice@") + OV_USERS_DOMAIN;
const std::string kBob = std::string("bob@") + OV_USERS_DOMAIN;
const std::string kHub = OV_BUILTIN_HUB_IDENTITY;
// Result codes as the answers carry them (signed 32 bits).
const std::string kBadHubAnswer = "-2040004596";    // 0x8668000C
// The decimal is the unsigned code less 2^32: 0x866A0002 is 2255093762, and 2255093762 -
// 4294967296 = -2039873534.
const std::string kNotAuthorized = "-2039873534";   // 0x866A0002
const std::string kTooLarge = "-2040004599";        // 0x86680009
const std::string kInvalid = "-2147024809";         // NS_ERROR_INVALID_ARG

const char kResolver[] = "@ovelandi/his-resolver-client";
const char kResolverReply[] = "@ovelandi/his-resolver-server";
const char kHubInfo[] = "@ovelandi/hub-info-client";
const char kHubInfoReply[] = "@ovelandi/hub-info-server";
const char kFeatures[] = "@ovelandi/01:features-s";

// Answers are compared as text, so the order of the keys and the spaces count here as much as the
// values.
const std::string kHubStructure =
    "{\"GlobalAccessible\": 1, \"GlobalAddress\": \"127.0.0.1:36001\", \"LocalAccessible\": 1, "
    "\"LocalAddress\": \"127.0.0.1:36001\", \"Version\": \"0.55\"}";

std::string Quote(const std::string& aText) { return "'" + aText + "'"; }

// Makes one hub and two user certificates for the suite, and lets each case talk to that hub
// through Exchange(), Control() and Status(). The hub is shared, so a case that switches a mode or
// a setting must switch it back, and no case may store a valid structure for bob, whose absence
// two cases expect.
class HubProtocols : public ::testing::Test {
 protected:
  // Failures are only recorded here; SetUp() asserts on them. Without a private network both
  // pointers stay null, which is why SetUp() has its skip before the first use of sWorld.
  static void SetUpTestSuite() {
    if (!ovtest::PrivateNetworkRefusal().empty()) return;
    sWorld = new ovtest::OperatorWorld();
    if (!sWorld->Error().empty()) return;
    const std::string keys = sWorld->Dir() + "/keys";
    for (const std::string& user : {std::string("alice"), std::string("bob")}) {
      const std::string base = sWorld->Dir() + "/" + user;
      std::string out;
      // Makes a key and a signing request, then has the users' authority sign it. The serial is
      // the name's length followed by a 1, so 0x51 for alice and 0x31 for bob; another name of
      // three or five letters would repeat one.
      if (ovtest::RunShell("openssl req -newkey rsa:2048 -nodes -sha256 -subj /O=Ovelandi/CN=" + user + "@" +
                               OV_USERS_DOMAIN + " -keyout " + base + ".key -out " + base + ".csr && " +
                               "openssl x509 -req -in " + base + ".csr -CA " + keys + "/OvelandiUsersCA.pem -CAkey " +
                               keys + "/OvelandiUsersCA.key -set_serial 0x" + std::to_string(user.size()) +
                               "1 -days 2 -sha256 -extfile " + keys + "/server.ext -out " + base + ".pem",
                           &out) != 0)
        sError = out;
    }
    sWorld->WritePrefs(sWorld->Dir() + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");",
                                                "user_pref(\"ovelandi.operator.control\", \"" + sWorld->Dir() +
                                                    "/control\");"});
    sHub = new ovtest::OperatorHost();
    if (!sHub->Start(sWorld->Dir() + "/hub", sWorld->Extension()) ||
        !sHub->WaitForLog("Listening to new TCP connections on port 36001"))
      sError = "the hub did not start: " + sHub->Output() + sHub->Log();
  }
  // The hub goes first, as its profile lies in the directory that sWorld's destructor removes.
  // After a skipped suite the pointers are null and deleting them does nothing.
  static void TearDownTestSuite() {
    delete sHub;
    delete sWorld;
    sHub = nullptr;
    sWorld = nullptr;
  }
  void SetUp() override {
    OV_SKIP_WITHOUT_PRIVATE_NETWORK();
    ASSERT_EQ(sWorld->Error(), "");
    ASSERT_EQ(sError, "");
  }

  // The answer lines of one connection as aUser ("" without certificate).
  // aWait: seconds an answer may take before the line is "silent".
  std::vector<std::string> Exchange(const std::string& aUser, const char* aSignature, const char* aReply,
                                    const std::string& aRequests, int aWait = 10) {
    const std::string base = sWorld->Dir() + "/" + aUser;
    // Two dashes keep the places of certificate and key, so the arguments after them do not shift.
    const std::string cert = aUser.empty() ? "- -" : base + ".pem " + base + ".key";
    std::string out;
    ovtest::RunShell("HUB_CLIENT_WAIT=" + std::to_string(aWait) + " /usr/bin/python3 " + OV_SOURCE_DIR + "/tests/operator/hub_client.py 127.0.0.1 36001 " +
                         sWorld->Dir() + "/keys/OvelandiRootCA.pem " + cert + " " + aSignature + " " + aReply + " " +
                         Quote(aRequests),
                     &out);
    // The expected lists end with a word for the connection's state, so a store and a query that
    // leave it open give three lines: RS, RQ and open.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The control socket's answer to aLine.
  std::string Control(const std::string& aLine) { return ovtest::OperatorControl(sWorld->Dir() + "/control", aLine); }
  // Status line and the named header of the status page.
  std::string Status(const std::string& aPath = "/network_status.php") {
    // The header dump goes to standard output and the body is dropped. With carriage returns
    // removed, grep keeps the status line and two headers, so a page without those headers gives
    // "HTTP/1.1 200 OK\n" and nothing more.
    std::string out;
    ovtest::RunShell("curl -s -o /dev/null -D - 'http://127.0.0.1:36001" + aPath +
                         "' | tr -d '\\r' | grep -E '^(HTTP|X-Recheck|X-ReconnectDispersion)'",
                     &out);
    return out;
  }

  // Static because gtest makes a new fixture object for each test, while the hub serves the whole
  // suite.
  static ovtest::OperatorWorld* sWorld;
  static ovtest::OperatorHost* sHub;
  static std::string sError;
};

ovtest::OperatorWorld* HubProtocols::sWorld = nullptr;
ovtest::OperatorHost* HubProtocols::sHub = nullptr;
std::string HubProtocols::sError;

// A store keeps the structure under the sender's certified identity only;
// queries find it, the hub itself and nobody else.
TEST_F(HubProtocols, ResolverStoresTheSendersOwnStructureAndAnswersQueries) {
  const std::string structure = "{\"GlobalAccessible\": 1, \"GlobalAddress\": \"192.0.2.5:36000\"}";
  EXPECT_EQ(Exchange("alice", kResolver, kResolverReply,
                     "[{\"A\": \"S\", \"H\": " + structure + "}, {\"A\": \"Q\", \"Q\": \"" + kAlice + "\"}]"),
            (std::vector<std::string>{"{\"A\": \"RS\", \"RV\": 0, \"T\": 600}",
                                      "{\"A\": \"RQ\", \"H\": " + structure + ", \"Q\": \"" + kAlice + "\", \"RV\": 0}",
                                      "open"}));
  // A second connection, as another user, shows that the structure outlives alice's. Bob has
  // stored nothing, so his name gives kBadHubAnswer, while the hub answers for itself without a
  // store.
  EXPECT_EQ(Exchange("bob", kResolver, kResolverReply,
                     "[{\"A\": \"Q\", \"Q\": \"" + kAlice + "\"}, {\"A\": \"Q\", \"Q\": \"" + kBob +
                         "\"}, {\"A\": \"Q\", \"Q\": \"" + kHub + "\"}]"),
            (std::vector<std::string>{
                "{\"A\": \"RQ\", \"H\": " + structure + ", \"Q\": \"" + kAlice + "\", \"RV\": 0}",
                "{\"A\": \"RQ\", \"Q\": \"" + kBob + "\", \"RV\": " + kBadHubAnswer + "}",
                "{\"A\": \"RQ\", \"H\": " + kHubStructure + ", \"Q\": \"" + kHub + "\", \"RV\": 0}", "open"}));
}

// Refusals answer in kind, and what is refused is not kept.
TEST_F(HubProtocols, ResolverRefusesStrangersOversizedStructuresAndBrokenTexts) {
  struct Case {
    const char* name;
    std::string user;
    std::string requests;
    std::vector<std::string> answers;
  };
  // 16 KiB are 16384 bytes, so 17000 characters pass the limit by the pad alone.
  const std::string pad(17000, 'x');
  // The order matters: the query for bob follows his refused stores and would find one that had
  // been kept. The doubled backslashes leave JSON escapes in the request, so the line breaks
  // appear only when the JSON is decoded. The name with a line break is not echoed but comes back
  // empty, and the request of unknown kind gets no answer, just the close.
  const std::vector<Case> cases = {
      {"no certificate", "",
       "[{\"A\": \"S\", \"H\": {\"GlobalAddress\": \"192.0.2.9:1\"}}, {\"A\": \"Q\", \"Q\": \"" + kHub + "\"}]",
       {"{\"A\": \"RS\", \"RV\": " + kNotAuthorized + "}",
        "{\"A\": \"RQ\", \"Q\": \"" + kHub + "\", \"RV\": " + kNotAuthorized + "}", "open"}},
      {"structure above 16 KiB", "bob", "[{\"A\": \"S\", \"H\": {\"Pad\": \"" + pad + "\"}}]",
       {"{\"A\": \"RS\", \"RV\": " + kTooLarge + "}", "open"}},
      {"line break in a text", "bob", "[{\"A\": \"S\", \"H\": {\"Version\": \"0.60\\r\\nX-Injected: 1\"}}]",
       {"{\"A\": \"RS\", \"RV\": " + kInvalid + "}", "open"}},
      {"store without structure", "bob", "[{\"A\": \"S\"}]", {"{\"A\": \"RS\", \"RV\": " + kInvalid + "}", "open"}},
      {"name with a line break", "bob", "[{\"A\": \"Q\", \"Q\": \"x\\ny\"}]",
       {"{\"A\": \"RQ\", \"Q\": \"\", \"RV\": " + kInvalid + "}", "open"}},
      {"none of them was kept", "alice", "[{\"A\": \"Q\", \"Q\": \"" + kBob + "\"}]",
       {"{\"A\": \"RQ\", \"Q\": \"" + kBob + "\", \"RV\": " + kBadHubAnswer + "}", "open"}},
      {"a request of no kind", "bob", "[{\"A\": \"X\"}]", {"closed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Exchange(c.user, kResolver, kResolverReply, c.requests), c.answers) << c.name;
}

TEST_F(HubProtocols, HubInformationNamesThisHubAndTakesAnnouncementsInTheSendersName) {
  struct Case {
    const char* name;
    std::string user;
    std::string request;
    std::vector<std::string> answers;
  };
  // Unlike the resolver's answered requests, these end with the connection closed. The release
  // gets no answer line at all. In the third case alice's certificate does not cover bob's name,
  // so the announcement is refused.
  const std::vector<Case> cases = {
      {"query", "alice", "{\"A\": \"Q\", \"QT\": 0, \"MT\": 0}",
       {"{\"L\": [{\"H\": " + kHubStructure + ", \"N\": \"" + kHub + "\"}], \"RV\": 0}", "closed"}},
      {"announce", "alice", "{\"A\": \"N\", \"MT\": 1, \"N\": \"" + kAlice + "\", \"C\": 0, \"UP\": 0}",
       {"{\"RV\": 0, \"T\": 1800}", "closed"}},
      {"announce in another name", "alice", "{\"A\": \"N\", \"MT\": 1, \"N\": \"" + kBob + "\", \"C\": 0, \"UP\": 0}",
       {"{\"RV\": " + kNotAuthorized + "}", "closed"}},
      {"release", "alice", "{\"A\": \"R\", \"MT\": 1}", {"closed"}},
      {"no certificate", "", "{\"A\": \"Q\", \"QT\": 0, \"MT\": 0}", {"{\"RV\": " + kNotAuthorized + "}", "closed"}},
      {"no known kind", "bob", "{\"A\": \"Z\"}", {"{\"RV\": " + kInvalid + "}", "closed"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Exchange(c.user, kHubInfo, kHubInfoReply, "[" + c.request + "]"), c.answers) << c.name;
}

// Refusals leave this connection open too. Without a certificate the answer still names the
// command in res; for the unknown command it carries the code alone.
TEST_F(HubProtocols, FeaturesDisableNothing) {
  EXPECT_EQ(Exchange("alice", kFeatures, "-", "[{\"cmd\": \"dis\"}, {\"cmd\": \"dis\"}]"),
            (std::vector<std::string>{"{\"disable\": [], \"res\": \"dis\"}", "{\"disable\": [], \"res\": \"dis\"}",
                                      "open"}));
  EXPECT_EQ(Exchange("", kFeatures, "-", "[{\"cmd\": \"dis\"}]"),
            (std::vector<std::string>{"{\"RV\": " + kNotAuthorized + ", \"res\": \"dis\"}", "open"}));
  EXPECT_EQ(Exchange("bob", kFeatures, "-", "[{\"cmd\": \"en\"}]"),
            (std::vector<std::string>{"{\"RV\": " + kInvalid + "}", "open"}));
}

// The version the hub tells in its structure is a setting of its profile
// (its default is the version the peers bind to by session).
TEST_F(HubProtocols, TheHubsVersionIsASetting) {
  const std::string query = "[{\"A\": \"Q\", \"Q\": \"" + kHub + "\"}]";
  // The preferences are rewritten between stop and start, so the new process finds them;
  // WritePrefs() replaces the file, hence the two basic lines each time. Start() removes the old
  // log, so the wait cannot end on the earlier run's line. A failed ASSERT leaves only this
  // lambda, and the case goes on after it.
  auto restart = [](const std::vector<std::string>& aExtra) {
    ASSERT_EQ(sHub->Stop(), 0);
    std::vector<std::string> prefs = {"user_pref(\"ovelandi.instance\", \"hub\");",
                                      "user_pref(\"ovelandi.operator.control\", \"" + sWorld->Dir() + "/control\");"};
    prefs.insert(prefs.end(), aExtra.begin(), aExtra.end());
    sWorld->WritePrefs(sWorld->Dir() + "/hub", prefs);
    ASSERT_TRUE(sHub->Start(sWorld->Dir() + "/hub", sWorld->Extension()));
    ASSERT_TRUE(sHub->WaitForLog("Listening to new TCP connections on port 36001")) << sHub->Output() << sHub->Log();
  };
  restart({"user_pref(\"ovelandi.operator.hub_version\", \"0.61\");"});
  std::string structure = kHubStructure;
  // Swaps the four characters of the version; 0.55 occurs nowhere else in the structure.
  structure.replace(structure.find("0.55"), 4, "0.61");
  auto resolved = [&](const std::string& aStructure) {
    return std::vector<std::string>{"{\"A\": \"RQ\", \"H\": " + aStructure + ", \"Q\": \"" + kHub + "\", \"RV\": 0}",
                                    "open"};
  };
  EXPECT_EQ(Exchange("alice", kResolver, kResolverReply, query), resolved(structure));
  EXPECT_EQ(Exchange("alice", kHubInfo, kHubInfoReply, "[{\"A\": \"Q\", \"QT\": 0, \"MT\": 0}]"),
            (std::vector<std::string>{"{\"L\": [{\"H\": " + structure + ", \"N\": \"" + kHub + "\"}], \"RV\": 0}",
                                      "closed"}));
  // Back to the default for what else runs on this hub.
  restart({});
  EXPECT_EQ(Exchange("alice", kResolver, kResolverReply, query), resolved(kHubStructure));
}

// The control socket switches request kinds to refusal or silence and the
// status page to maintenance, each until switched back.
TEST_F(HubProtocols, ControlSocketSwitchesModesAndTheStatusPage) {
  const std::string query = "[{\"A\": \"Q\", \"Q\": \"" + kHub + "\"}]";
  const std::string normal = "{\"A\": \"RQ\", \"H\": " + kHubStructure + ", \"Q\": \"" + kHub + "\", \"RV\": 0}";
  EXPECT_EQ(Control("mode resolver.Q refuse"), "ok mode resolver.Q refuse\n");
  // -2147221231 is 0x80040111 (2147746065 - 4294967296), the code the lab host in
  // ovHubHostTest.cpp reports for a refused query.
  EXPECT_EQ(Exchange("alice", kResolver, kResolverReply, query),
            (std::vector<std::string>{"{\"A\": \"RQ\", \"Q\": \"" + kHub + "\", \"RV\": -2147221231}", "open"}));
  EXPECT_EQ(Control("mode resolver.Q silent"), "ok mode resolver.Q silent\n");
  // Silence is the expected result, so the wait runs out in full: one second here instead of the
  // default ten.
  EXPECT_EQ(Exchange("alice", kResolver, kResolverReply, query, 1), std::vector<std::string>{"silent"});
  EXPECT_EQ(Control("mode features.dis silent"), "ok mode features.dis silent\n");
  EXPECT_EQ(Exchange("alice", kFeatures, "-", "[{\"cmd\": \"dis\"}]", 1), std::vector<std::string>{"silent"});
  EXPECT_EQ(Control("mode resolver.Q normal"), "ok mode resolver.Q normal\n");
  EXPECT_EQ(Control("mode features.dis normal"), "ok mode features.dis normal\n");
  EXPECT_EQ(Exchange("alice", kResolver, kResolverReply, query), (std::vector<std::string>{normal, "open"}));

  EXPECT_EQ(Status(), "HTTP/1.1 200 OK\n");
  EXPECT_EQ(Control("dispersion 90"), "ok dispersion 90\n");
  EXPECT_EQ(Status(), "HTTP/1.1 200 OK\nX-ReconnectDispersion: 90\n");
  EXPECT_EQ(Status("/network_status.php?x=1&y=2"), "HTTP/1.1 200 OK\nX-ReconnectDispersion: 90\n");
  // During maintenance the page carries X-Recheck and no dispersion header, though 90 was set
  // before and not taken back.
  EXPECT_EQ(Control("maintenance 300"), "ok maintenance 300\n");
  EXPECT_EQ(Status(), "HTTP/1.1 503 Service Unavailable\nX-Recheck: 300\n");
  EXPECT_EQ(Status("/other.php"), "HTTP/1.1 404 Not Found\n");
  // A query (the monitor's cache breakers) still reaches the page.
  EXPECT_EQ(Status("/network_status.php?t=1"), "HTTP/1.1 503 Service Unavailable\nX-Recheck: 300\n");
  EXPECT_EQ(Status("/network_status.php?"), "HTTP/1.1 503 Service Unavailable\nX-Recheck: 300\n");
  // Zero ends the maintenance and -1 drops the dispersion header, as the bare status line after
  // them shows.
  EXPECT_EQ(Control("maintenance 0"), "ok maintenance 0\n");
  EXPECT_EQ(Control("dispersion -1"), "ok dispersion -1\n");
  EXPECT_EQ(Status(), "HTTP/1.1 200 OK\n");

  // In turn: an unknown kind, an unknown mode, a negative number, trailing letters, a second
  // argument and an unknown command. rfind() from position 0 tests for the prefix, so the wording
  // after "error " is left free.
  for (const char* bad : {"mode resolver.X silent", "mode resolver.Q loud", "maintenance -5", "maintenance 9x",
                          "maintenance 1 2", "reboot"})
    EXPECT_EQ(Control(bad).rfind("error ", 0), 0u) << bad;
  // The refused commands changed neither value: 9x, for one, was not taken as 9.
  EXPECT_EQ(Control("status"), "ok maintenance 0 dispersion -1\n");
}

}  // namespace
