// An account brought back on another installation, beside the operator's
// stand-in (./ov operator, its mail server writing the Maildir): alice
// signs up through the console and has a contact backed up at the
// registrar, and a console host on a fresh profile (a test module starts
// the product's restore client) asks for her account, takes the mailed
// link by curl, and ends up holding her certificate and her contact,
// registered as her; a package whose password does not match, and a
// registrar that stops waiting for the code, leave a fresh profile as it
// was.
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
const std::string kKim = "kim@" OV_USERS_DOMAIN;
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

// The Peers the profile's store holds, "COMMONNAME|EMAIL" a line in
// name order; "" when there is no store.
std::string Peers(const std::string& aProfile) {
  const std::string db = aProfile + "/ovelandi/resources.db";
  if (!fs::exists(db)) return "";
  std::string out;
  ovtest::RunShell("sqlite3 -cmd '.timeout 30000' " + db +
                       " 'SELECT CommonName, Email FROM _Peer ORDER BY CommonName' 2>&1",
                   &out);
  return out;
}

bool HoldsAKey(const std::string& aProfile) {
  return Shell("certutil -K -d sql:" + aProfile + " </dev/null").find("rsa") != std::string::npos;
}

class AccountRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mWorld.Error(), ""); }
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
  // Starts aHost on the fresh profile aName asking for alice's account;
  // "" once it waits for the mailed link.
  std::string AskForAlice(ovtest::ConsoleHost& aHost, const std::string& aName) {
    const std::string profile =
        mWorld.Profile(aName, {"user_pref(\"ovelandi.test.restore\", \"alice@example.test\");"});
    if (!aHost.Start(profile, {}, {OV_RESTORE_DRIVER_MODULE})) return "no host";
    std::vector<std::string> lines = aHost.ReadUntilStart("restore requested: ");
    if (lines.empty() || lines.back() != "restore requested: 00000000 -") return aHost.Trace();
    lines = aHost.ReadUntilStart("restore ");
    if (lines.empty() || lines.back() != "restore waiting (status 2)") return aHost.Trace();
    return "";
  }
  // The same, then the mailed link opened with curl; the restore's last
  // line ("restore finished: ...").
  std::string Restore(const std::string& aName, std::vector<std::string>& aSeen) {
    ovtest::ConsoleHost host(mWorld.Extension());
    const std::string asked = AskForAlice(host, aName);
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

  ovtest::ConsoleWorld mWorld;
};

TEST_F(AccountRestoreTest, FreshProfileTakesTheAccountByTheMailedLinkAndAWrongPasswordChangesNothing) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ASSERT_TRUE(mWorld.StartOperator()) << mWorld.Operator().Errors();
  ASSERT_EQ(mWorld.SignUp({"alice"}, "pass word 1"), "");
  const std::string alice = mWorld.Peers() + "/alice";
  const std::string fingerprint = Fingerprint(alice);
  ASSERT_FALSE(fingerprint.empty()) << Shell("certutil -L -d sql:" + alice);

  // Kim, a contact of alice's with a certificate of his own, backed up
  // at the registrar as the account's client sends a contact.
  const std::string kim = mWorld.Peers() + "/kim";
  ASSERT_EQ(ovtest::RunShell("openssl req -x509 -newkey rsa:1024 -nodes -days 30 -keyout " + kim +
                             ".key -subj '/CN=" + kKim + "/O=My Ovelandi Identity' -outform DER -out " + kim +
                             ".der 2>/dev/null"),
            0);
  std::string kimCertificate;
  ASSERT_EQ(ovtest::RunShell("base64 -w0 " + kim + ".der", &kimCertificate), 0);
  {
    ovtest::LabHost lab;
    ASSERT_EQ(StartLab(lab, "alice", alice), "") << lab.Log();
    // The resource form: every element the type declares, empty when unset.
    const std::string peer = "<Peer xmlns=\"http://" OV_SCHEMA_HOST "/schemas/resource\">" +
                             Element("Id", "ovelandi:4711:1:1") +
                             "<OwnerId/><Created/><Modified/>" + Element("Name", "Kim Lee") +
                             "<ParentId/><Version/><Description/><Creator/>" + Element("CommonName", kKim) +
                             Element("Email", "kim@example.test") + Element("Certificate", kimCertificate) +
                             "<AccountUniqueId/></Peer>";
    EXPECT_EQ(lab.Ask("xsend " + kRegistrar + " 0 " + Hex(Packet("BuddyListUpdate", peer))), "ok 00000000")
        << lab.Log();
    EXPECT_EQ(lab.Stop(), 0);
  }

  // A fresh profile.
  std::vector<std::string> seen;
  EXPECT_EQ(Restore("fresh", seen), "restore finished: 00000000 - (status 4)");
  const std::string fresh = mWorld.Peers() + "/fresh";
  EXPECT_EQ(Fingerprint(fresh), fingerprint) << Shell("certutil -L -d sql:" + fresh);
  EXPECT_TRUE(HoldsAKey(fresh));
  EXPECT_EQ(Peers(fresh), kAlice + "|alice@example.test\n" + kKim + "|kim@example.test\n");
  {
    // The console finds it registered as alice, with her contact; asked
    // again, the client says it is registered.
    ovtest::ConsoleHost host(mWorld.Extension());
    ASSERT_TRUE(host.Start(fresh, {}, {OV_RESTORE_DRIVER_MODULE}));
    std::vector<std::string> lines = host.ReadUntil("online (hub " OV_SUPERHUB_ADDRESS ")");
    ASSERT_FALSE(lines.empty()) << host.Trace();
    EXPECT_EQ(lines.back(), "online (hub " OV_SUPERHUB_ADDRESS ")") << host.Trace();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "already registered as " + kAlice), lines.end()) << host.Trace();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "not registered: sign up with --sign-up NAME EMAIL"), lines.end())
        << host.Trace();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "restore requested: 80004005 ERROR_REGISTRATION_ALREADY_REGISTERED"),
              lines.end())
        << host.Trace();
    const std::string status = host.Status();
    EXPECT_NE(status.find("user " + kAlice + "\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\ncontact Kim_Lee " + kKim + " "), std::string::npos) << status;
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
  }

  // The account's package replaced by one under another password than
  // the one kept beside it.
  const std::string package = mWorld.Peers() + "/other.p12";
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
  const std::string end = Restore("second", seen);
  const std::string second = mWorld.Peers() + "/second";
  EXPECT_EQ(end.rfind("restore finished: ", 0), 0u) << end;
  EXPECT_NE(end.find(" ERROR_REGISTRATION_INVALIDPASSWORD (status "), std::string::npos) << end;
  EXPECT_EQ(end.find("00000000"), std::string::npos) << end;
  EXPECT_EQ(Fingerprint(second), "") << Shell("certutil -L -d sql:" + second);
  EXPECT_FALSE(HoldsAKey(second)) << Shell("certutil -K -d sql:" + second + " </dev/null");
  EXPECT_EQ(Peers(second), "");

  // A registrar that gives up on the code soon closes the restore's
  // session: the restore ends with its time-out, and the link no longer
  // brings the account.
  ASSERT_EQ(mWorld.StopOperator(), 0) << mWorld.Operator().Errors();
  {
    std::ofstream prefs(mWorld.Dir() + "/registrar/prefs.js", std::ios::app);
    prefs << "user_pref(\"ovelandi.operator.restore_timeout\", 2000);\n";
  }
  ASSERT_TRUE(mWorld.StartOperator()) << mWorld.Operator().Errors();
  ovtest::ConsoleHost host(mWorld.Extension());
  ASSERT_EQ(AskForAlice(host, "third"), "");
  const std::string third = mWorld.Peers() + "/third";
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
