// An account brought back on another installation, beside the operator's
// stand-in (./ov operator, its mail server writing the Maildir): alice
// signs up through the console, and a console host on a fresh profile (a
// test module starts the product's restore client) asks for her account,
// takes the mailed link by curl, and ends up holding her certificate and
// registered as her; a package whose password does not match, and a registrar that
// stops waiting for the code, leave a fresh profile as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const std::string kAlice = "alice@" OV_USERS_DOMAIN;
const std::string kRegistrar = OV_REGISTRAR_IDENTITY;
const std::string kRestore = "urn:Ovelandi:AccountRestore.Registrar.Service";

std::string Shell(const std::string& aCommand) {
  std::string out;
  ovtest::RunShell(aCommand + " 2>&1", &out);
  return out;
}

std::string Hex(const std::string& aText) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : aText) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string Element(const std::string& aName, const std::string& aValue) {
  return "<" + aName + ">" + aValue + "</" + aName + ">";
}

std::string Packet(const std::string& aName, const std::string& aBody) {
  return "<" + aName + " xmlns=\"" + kRestore + "\">" + aBody + "</" + aName + ">";
}

// The SHA-256 fingerprint of the profile's user certificate ("" when none).
std::string Fingerprint(const std::string& aProfile) {
  const std::string out = Shell("certutil -L -n 'Ovelandi User Certificate' -d sql:" + aProfile);
  std::smatch match;
  static const std::regex kLine("Fingerprint \\(SHA-256\\):\\s*\\n\\s*([0-9A-F:]+)");
  return std::regex_search(out, match, kLine) ? match[1].str() : "";
}

bool HoldsAKey(const std::string& aProfile) {
  return Shell("certutil -K -d sql:" + aProfile + " </dev/null").find("rsa") != std::string::npos;
}

class AccountRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mWorld.Error(), "");
    mPeers = mWorld.Dir() + "/../peers";
    fs::create_directories(mPeers);
  }
  std::string Profile(const std::string& aName) {
    const std::string profile = mPeers + "/" + aName;
    fs::create_directories(profile);
    ovtest::OperatorWorld::WritePrefs(profile, {"user_pref(\"ovelandi.use_upnp\", false);"});
    return profile;
  }
  bool StartOperator() {
    if (!mOperator.Start({"--dir", mWorld.Dir(), "--extension", mWorld.Extension()})) return false;
    std::vector<std::string> lines = mOperator.ReadUntil("operator ready");
    return !lines.empty() && lines.back() == "operator ready";
  }
  // A lab host on aProfile with a session to the registrar; "" when it has one.
  std::string StartLab(ovtest::LabHost& aLab, const std::string& aName, const std::string& aProfile) {
    aLab.SetExtension(mWorld.Extension());
    if (!aLab.Start(aName, aProfile)) return "start: " + aLab.Error();
    std::string answer = aLab.Ask("prime " + kRegistrar + " 36002");
    if (answer != "ok") return "prime: " + answer;
    answer = aLab.Ask("session " + kRegistrar);
    return answer.rfind("ok", 0) == 0 ? "" : "session: " + answer;
  }
  // A link to the accountrestore path mailed to aEmail and not in aSeen
  // ("" when none came); added to aSeen.
  std::string MailedLink(const std::string& aEmail, std::vector<std::string>& aSeen) {
    const std::string read =
        "/usr/bin/python3 -c \"import email, glob, re, sys\n"
        "for f in sorted(glob.glob(sys.argv[1] + '/new/*')):\n"
        "    m = email.message_from_binary_file(open(f, 'rb'))\n"
        "    found = re.search(r'http://127.0.0.1:\\d+/accountrestore\\?code=\\w+', m.get_payload())\n"
        "    if m['To'] == '<' + sys.argv[2] + '>' and found: print(found.group(0))\n\" " +
        mWorld.Dir() + "/mail " + aEmail;
    // The mail server writes the message once the registrar's worker sent it.
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < limit;) {
      std::string links;
      ovtest::RunShell(read, &links);
      std::istringstream lines(links);
      for (std::string line; std::getline(lines, line);)
        if (std::find(aSeen.begin(), aSeen.end(), line) == aSeen.end()) {
          aSeen.push_back(line);
          return line;
        }
    }
    return "";
  }
  // Starts aHost on aProfile asking for alice's account; "" once it waits
  // for the mailed link.
  std::string AskForAlice(ovtest::ConsoleHost& aHost, const std::string& aProfile) {
    ovtest::OperatorWorld::WritePrefs(aProfile, {"user_pref(\"ovelandi.use_upnp\", false);",
                                                 "user_pref(\"ovelandi.test.restore\", \"alice@example.test\");"});
    if (!aHost.Start(aProfile, {}, {OV_RESTORE_DRIVER_MODULE})) return "no host";
    std::vector<std::string> lines = aHost.ReadUntilStart("restore requested: ");
    if (lines.empty() || lines.back() != "restore requested: 00000000 -") return aHost.Trace();
    lines = aHost.ReadUntilStart("restore ");
    if (lines.empty() || lines.back() != "restore waiting (status 2)") return aHost.Trace();
    return "";
  }
  // The same, then the mailed link opened with curl; the restore's last
  // line ("restore finished: ...").
  std::string Restore(const std::string& aProfile, std::vector<std::string>& aSeen) {
    ovtest::ConsoleHost host(mWorld.Extension());
    const std::string asked = AskForAlice(host, aProfile);
    if (!asked.empty()) return asked;
    const std::string link = MailedLink("alice@example.test", aSeen);
    if (link.empty()) return "no mail\n" + host.Trace();
    std::string code;
    ovtest::RunShell("curl -s -o /dev/null -w '%{http_code}' --max-time 30 '" + link + "'", &code);
    if (code != "200") return "the link answered " + code + "\n" + host.Trace();
    std::vector<std::string> lines = host.ReadUntilStart("restore finished: ");
    const std::string end = lines.empty() ? host.Trace() : lines.back();
    if (host.Stop() != 0) return "exit\n" + host.Trace();
    return end;
  }

  ovtest::OperatorWorld mWorld;
  ovtest::OperatorCommand mOperator;
  std::string mPeers;
};

TEST_F(AccountRestoreTest, FreshProfileTakesTheAccountByTheMailedLinkAndAWrongPasswordChangesNothing) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ASSERT_TRUE(StartOperator()) << mOperator.Errors();
  const std::string alice = Profile("alice");
  {
    ovtest::ConsoleHost host(mWorld.Extension());
    ASSERT_TRUE(host.Start(alice, {"--answers", ovtest::WriteAnswers(mPeers, "pass word 1"), "--sign-up", "alice",
                                   "alice@example.test"}));
    std::vector<std::string> lines = host.ReadUntil("signed up as " + kAlice);
    ASSERT_TRUE(!lines.empty() && lines.back() == "signed up as " + kAlice) << host.Trace();
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
  }
  const std::string fingerprint = Fingerprint(alice);
  ASSERT_FALSE(fingerprint.empty()) << Shell("certutil -L -d sql:" + alice);

  // A fresh profile.
  std::vector<std::string> seen;
  const std::string fresh = Profile("fresh");
  EXPECT_EQ(Restore(fresh, seen), "restore finished: 00000000 - (status 4)");
  EXPECT_EQ(Fingerprint(fresh), fingerprint) << Shell("certutil -L -d sql:" + fresh);
  EXPECT_TRUE(HoldsAKey(fresh));
  {
    // The console finds it registered as alice; asked again, the client
    // says it is registered.
    ovtest::ConsoleHost host(mWorld.Extension());
    ASSERT_TRUE(host.Start(fresh, {}, {OV_RESTORE_DRIVER_MODULE}));
    std::vector<std::string> lines = host.ReadUntil("online (hub " OV_SUPERHUB_ADDRESS ")");
    ASSERT_FALSE(lines.empty()) << host.Trace();
    EXPECT_EQ(lines.back(), "online (hub " OV_SUPERHUB_ADDRESS ")") << host.Trace();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "not registered: sign up with --sign-up NAME EMAIL"), lines.end())
        << host.Trace();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "restore requested: 80004005 ERROR_REGISTRATION_ALREADY_REGISTERED"),
              lines.end())
        << host.Trace();
    const std::string status = host.Status();
    EXPECT_NE(status.find("user " + kAlice + "\n"), std::string::npos) << status;
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
  }

  // The account's package replaced by one under another password than
  // the one kept beside it.
  const std::string package = mPeers + "/other.p12";
  ASSERT_EQ(ovtest::RunShell("pk12util -o " + package + " -n 'Ovelandi User Certificate' -d sql:" + alice +
                             " -W 'not the password' -K ''"),
            0);
  std::string encoded;
  ASSERT_EQ(ovtest::RunShell("base64 -w0 " + package, &encoded), 0);
  {
    ovtest::LabHost lab;
    ASSERT_EQ(StartLab(lab, "alice", alice), "") << lab.Log();
    EXPECT_EQ(lab.Ask("xsend " + kRegistrar + " 0 " +
                      Hex(Packet("AccountUpload", Element("PrivateData", encoded) +
                                                       Element("PasswordHash", "pass word 1")))),
              "ok 00000000");
    EXPECT_EQ(lab.Stop(), 0);
  }
  const std::string second = Profile("second");
  const std::string end = Restore(second, seen);
  EXPECT_EQ(end.rfind("restore finished: ", 0), 0u) << end;
  EXPECT_NE(end.find(" ERROR_REGISTRATION_INVALIDPASSWORD (status "), std::string::npos) << end;
  EXPECT_EQ(end.find("00000000"), std::string::npos) << end;
  EXPECT_EQ(Fingerprint(second), "") << Shell("certutil -L -d sql:" + second);
  EXPECT_FALSE(HoldsAKey(second)) << Shell("certutil -K -d sql:" + second + " </dev/null");

  // A registrar that gives up on the code soon closes the restore's
  // session: the restore ends with its time-out, and the link no longer
  // brings the account.
  mOperator.Signal(SIGINT);
  ASSERT_EQ(mOperator.Wait(60), 0) << mOperator.Errors();
  {
    std::ofstream prefs(mWorld.Dir() + "/registrar/prefs.js", std::ios::app);
    prefs << "user_pref(\"ovelandi.operator.restore_timeout\", 2000);\n";
  }
  ASSERT_TRUE(StartOperator()) << mOperator.Errors();
  const std::string third = Profile("third");
  ovtest::ConsoleHost host(mWorld.Extension());
  ASSERT_EQ(AskForAlice(host, third), "");
  std::vector<std::string> lines = host.ReadUntilStart("restore finished: ");
  ASSERT_FALSE(lines.empty()) << host.Trace();
  EXPECT_EQ(lines.back(), "restore finished: 80004004 ERROR_REGISTRATION_CONTROLCODETIMEOUT (status 6)")
      << host.Trace();
  const std::string link = MailedLink("alice@example.test", seen);
  ASSERT_FALSE(link.empty());
  std::string code;
  ovtest::RunShell("curl -s -o /dev/null -w '%{http_code}' --max-time 30 '" + link + "'", &code);
  EXPECT_NE(code, "200") << host.Trace();
  EXPECT_EQ(host.Stop(), 0) << host.Trace();
  EXPECT_EQ(Fingerprint(third), "") << Shell("certutil -L -d sql:" + third);
}

}  // namespace
