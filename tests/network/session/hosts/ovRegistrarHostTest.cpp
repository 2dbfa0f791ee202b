// The operator's registrar process as a peer's host meets it: a third
// ovhost on a profile without a user certificate, with the session lab
// module sending the account clients' packets, signs up, takes the issued
// certificate, and as that user backs up, invites, queries, asks for its
// credentials and restores through the mailed code; requests from the
// uncertified session and bad ones are refused with their keys; the
// accounts are still there after the registrar restarts. aiosmtpd is the
// mail server. All in a network namespace of the test's own (the
// stand-in's ports are fixed).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const std::string kRegistrar = OV_REGISTRAR_IDENTITY;
// OV_USERS_DOMAIN has to be a string literal, because the compiler joins it to "lab@"; the same
// holds for the other domain macros used this way below.
const std::string kUser = "lab@" OV_USERS_DOMAIN;

// Gives two lowercase digits a byte, so '<' (0x3c) becomes "3c". Packets hold spaces, quotes and
// in one case a line break, which would break up the lab's space-separated command line. The
// unsigned loop variable keeps bytes above 0x7f from becoming negative indexes.
std::string Hex(const std::string& aText) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : aText) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Reverses Hex pair by pair: "3c61" gives "<a". An odd digit at the end is dropped, and a pair
// that is no hex number becomes a zero byte, since strtoul returns 0 for it.
std::string Unhex(const std::string& aHex) {
  std::string text;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) text += char(strtoul(aHex.substr(i, 2).c_str(), nullptr, 16));
  return text;
}

// The value goes in unescaped, line breaks included, so callers must pass text without markup
// characters.
std::string Element(const std::string& aName, const std::string& aValue) {
  return "<" + aName + ">" + aValue + "</" + aName + ">";
}

// The body is ready markup, not text. Its elements inherit the default namespace set here, while a
// Packet nested in another, such as Peer in BuddyListUpdate, switches to its own.
std::string Packet(const std::string& aNamespace, const std::string& aName, const std::string& aBody) {
  return "<" + aName + " xmlns=\"" + aNamespace + "\">" + aBody + "</" + aName + ">";
}

const std::string kRegistration = "urn:Ovelandi:Registration.Service";
const std::string kRestore = "urn:Ovelandi:AccountRestore.Registrar.Service";
const std::string kInvite = "urn:Ovelandi:Invite.Registrar.Service";
const std::string kContacts = "urn:Ovelandi:Registrar.Add.Contact";

// The defaults are the version and signing domain of a sign-up that is accepted; the refusal cases
// override one at a time. The request is the one from the lab's "keypair", and its subject has to
// name the same user as aUser.
std::string Registration(const std::string& aUser, const std::string& aEmail, const std::string& aRequest,
                         const std::string& aVersion = "2", const std::string& aSignBy = OV_USERS_DOMAIN) {
  return Packet(kRegistration, "RegistrationRequest",
                Element("Request", aRequest) + Element("UserName", aUser) + Element("SignBy", aSignBy) +
                    Element("Email", aEmail) + Element("ControlCode", "") + Element("Version", aVersion));
}

// The QueryId is fixed, so that the test can recognise it in the QueryResult that comes back.
std::string Query(const std::string& aField, const std::string& aValue) {
  return Packet(kContacts, "QueryContact",
                Element("QueryId", "0123456789abcdef0123456789abcdef") + Element("Field", aField) +
                    Element("Value", aValue));
}

// The first text of the element in the XML text ("" when none).
std::string TextIn(const std::string& aXml, const std::string& aName) {
  std::smatch match;
  // The optional group lets attributes such as xmlns through, and its leading space keeps "Id"
  // from matching a longer name that starts the same way. Only an element holding plain text
  // matches: in <Peer><Id>7</Id></Peer>, "Id" gives "7" but "Peer" gives "".
  std::regex element("<" + aName + "(?: [^>]*)?>([^<]*)</" + aName + ">");
  return std::regex_search(aXml, match, element) ? match[1].str() : "";
}

// Owns the three processes of the test: mail server, registrar and lab. The registrar and the lab
// can each be stopped and started again on the same profile, which is how the test carries
// accounts and certificates over a restart.
class RegistrarHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before anything is started, because ports 25 and 36002 are fixed and would clash with
    // other users of the same network.
    OV_SKIP_WITHOUT_PRIVATE_NETWORK();
    ASSERT_EQ(mWorld.Error(), "");
    mRegistrarProfile = mWorld.Dir() + "/registrar";
    mWorld.WritePrefs(mRegistrarProfile, {"user_pref(\"ovelandi.instance\", \"hub\");",
                                          "user_pref(\"ovelandi.operator.role\", \"registrar\");"});
    // The mail server the registrar's default names.
    mMaildir = mWorld.Dir() + "/mail";
    mMail = fork();
    if (mMail == 0) {
      // With -n aiosmtpd does not switch to the user nobody, so it keeps the right to write the
      // maildir. The last argument is cast because a variadic call needs a null of pointer type as
      // its end mark.
      execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:25", "-c",
            "aiosmtpd.handlers.Mailbox", mMaildir.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit leaves without running the exit handlers or flushing
      // the buffers that the child copied from the test process.
      _exit(127);
    }
    ASSERT_TRUE(StartRegistrar());
    mProfile = mWorld.Dir() + "/lab";
    fs::create_directories(mProfile);
    // Creates an empty NSS database without a password, so the lab starts with no user certificate
    // and its first session is an uncertified one.
    ASSERT_EQ(ovtest::RunShell("certutil -N --empty-password -d sql:" + mProfile), 0);
    mLab.SetExtension(mWorld.Extension());
    ASSERT_TRUE(StartLab()) << mLab.Error();
  }
  // GoogleTest runs this also after a SetUp that failed or skipped halfway, so it has to cope with
  // processes that were never started.
  void TearDown() override {
    mLab.Stop();
    mRegistrarHost.Stop();
    // mMail is -1 before the fork and after a failed one, and kill(-1, ...) would signal every
    // process the test may signal.
    if (mMail > 0) {
      kill(mMail, SIGTERM);
      waitpid(mMail, nullptr, 0);
    }
  }

  // Waiting for the log line makes sure that the port Connect uses is open before the lab tries
  // it. SetUp and the restart both come through here with the same profile, so what the registrar
  // stored there is found again.
  bool StartRegistrar() {
    return mRegistrarHost.Start(mRegistrarProfile, mWorld.Extension()) &&
           mRegistrarHost.WaitForLog("Listening to new TCP connections on port 36002");
  }
  bool StartLab() { return mLab.Start("lab", mProfile); }
  // A session with the registrar, the lab knowing where it listens.
  std::string Connect() {
    // Primes anew on each call, since the lab may have been restarted in between. A failed priming
    // is returned as the result, so callers need only check that the answer starts with "ok".
    std::string primed = mLab.Ask("prime " + kRegistrar + " 36002");
    if (primed != "ok") return primed;
    return mLab.Ask("session " + kRegistrar);
  }
  // The answer is "ok", the status as eight hex digits and, for most refusals, an error key: "ok
  // 00000000" is success. The flag before the hex text asks the lab to sign the packet.
  std::string Send(const std::string& aXml, bool aSign = false) {
    return mLab.Ask("xsend " + kRegistrar + (aSign ? " 1 " : " 0 ") + Hex(aXml));
  }
  // The answers so far: "<name> <XML text>".
  std::vector<std::pair<std::string, std::string>> Answers(size_t aCount) {
    // aCount is the total since the lab process started, not the number of new answers: after two
    // answers, Answers(3) waits for one more and it is at index 2. A timeout can give fewer, so
    // callers check the size before indexing.
    std::vector<std::string> lines = mLab.Call("xanswers " + std::to_string(aCount) + " 60000");
    std::vector<std::pair<std::string, std::string>> answers;
    for (size_t i = 1; i < lines.size(); ++i) {
      size_t space = lines[i].find(' ');
      answers.emplace_back(lines[i].substr(0, space), Unhex(lines[i].substr(space + 1)));
    }
    return answers;
  }
  // Waits up to aMs for the session to end; with 0 it reports the present state at once, which is
  // how the test shows that a session is still open.
  std::string Closed(int aMs = 60000) { return mLab.Ask("xclosed " + kRegistrar + " " + std::to_string(aMs)); }

  ovtest::OperatorWorld mWorld;
  ovtest::OperatorHost mRegistrarHost;
  ovtest::LabHost mLab;
  std::string mRegistrarProfile, mProfile, mMaildir;
  pid_t mMail = -1;
};

// The steps build on each other and cannot be reordered: the sign-up yields the certificate for
// the later sessions, the uploads are what the restore returns, and the first request and account
// id are compared again after the registrar's restart.
TEST_F(RegistrarHost, EveryRequestGoodAndBadAndAccountsSurviveARestart) {
  // Without a certificate: a sign-up, and nothing else of an account.
  ASSERT_EQ(Connect().rfind("ok", 0), 0u) << mLab.Log();
  // Must precede the import of the issued certificate, which serves as a user certificate only
  // when its private key is in the profile's database.
  std::string request = mLab.Ask("keypair CN=" + kUser + ", O=My Ovelandi Identity");
  ASSERT_EQ(request.rfind("ok ", 0), 0u) << request;
  request = request.substr(3);
  // The first four cases spoil one part of a sign-up each: version, domain, user name, request.
  // The next ones need a certified session, and the last asks to restore an account that does not
  // exist yet. None may leave an account behind, or the good sign-up after them would find its
  // name taken.
  struct Refusal {
    std::string xml;
    std::string answer;
  } refusals[] = {
      {Registration(kUser, "lab@mail.example", request, "1"), "ok 80070057 ERROR_REGISTRATION_UNSUPPORTEDVERSION"},
      {Registration(kUser, "lab@mail.example", request, "2", "elsewhere.example"),
       "ok 80070057 ERROR_REGISTRATION_INVALIDDOMAIN"},
      {Registration("other@" OV_USERS_DOMAIN, "lab@mail.example", request), "ok 80070057 ERROR_REGISTRATION_INVALIDSUBJECT"},
      {Registration(kUser, "lab@mail.example", "MIIBAAAA"), "ok 80070057 ERROR_REGISTRATION_INVALIDREQUEST"},
      {Packet(kRegistration, "CredentialsRequest", ""), "ok 866a0002 ERROR_REGISTRATION_NOTAUTHORIZED"},
      {Packet(kRestore, "AccountUpload", Element("PrivateData", "AAEC") + Element("PasswordHash", "x")),
       "ok 866a0002 ERROR_REGISTRATION_NOTAUTHORIZED"},
      {Packet(kInvite, "Invite", Element("Email", "jo@mail.example")), "ok 866a0002 ERROR_REGISTRATION_NOTAUTHORIZED"},
      {Query("Name", kUser), "ok 866a0002 ERROR_REGISTRATION_NOTAUTHORIZED"},
      {Packet(kRestore, "AccountRestoreRequest", Element("Email", "lab@mail.example")),
       "ok 80040111 ERROR_REGISTRATION_NOSUCHACCOUNT"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(Send(r.xml), r.answer) << r.xml;
  // Refusals must not cost the session, because the good sign-up is sent on the same one.
  EXPECT_EQ(Closed(0), "ok open");
  EXPECT_EQ(Send(Registration(kUser, "lab@mail.example", request)), "ok 00000000");
  auto answers = Answers(1);
  ASSERT_EQ(answers.size(), 1u) << mLab.Log();
  EXPECT_EQ(answers[0].first, "Credentials");
  const std::string credentials = answers[0].second;
  const std::string id = TextIn(credentials, "AccountUniqueId");
  EXPECT_EQ(TextIn(credentials, "Id"), "ovelandi:" + id);
  EXPECT_EQ(TextIn(credentials, "CommonName"), kUser);
  EXPECT_EQ(Closed(), "ok closed") << "the registrar closes the sign-up's session";

  // The issued certificate becomes the lab's user certificate.
  const std::string pem = "-----BEGIN CERTIFICATE-----\n" + TextIn(credentials, "Certificate") +
                          "\n-----END CERTIFICATE-----\n";
  // The temporary stream is closed at the end of the statement, so the file is complete when
  // certutil and openssl read it.
  std::ofstream(mProfile + "/user.pem") << pem;
  std::string out;
  // NSS verifies it for both TLS sides against the extension's authorities;
  // openssl lists its two alternative-name extensions, number first.
  const std::string trust = mWorld.Dir() + "/trust";
  fs::create_directories(trust);
  ASSERT_EQ(ovtest::RunShell("certutil -N --empty-password -d sql:" + trust), 0);
  // Only the two authorities are trusted. The issued certificate is added with empty trust flags,
  // so it can verify only through its chain.
  for (const char* ca : {"OvelandiRootCA", "OvelandiUsersCA"})
    ASSERT_EQ(ovtest::RunShell("certutil -A -n " + std::string(ca) + " -t CT,CT,CT -d sql:" + trust + " -i " +
                                   mWorld.Extension() + "/certificates/" + ca + ".crt", &out), 0) << out;
  ASSERT_EQ(ovtest::RunShell("certutil -A -n issued -t ,, -a -i " + mProfile + "/user.pem -d sql:" + trust, &out), 0)
      << out;
  // C is certutil's usage for a TLS client and V for a TLS server; a peer's host takes either
  // side.
  for (const char* usage : {"C", "V"}) {
    EXPECT_EQ(ovtest::RunShell("certutil -V -n issued -u " + std::string(usage) + " -d sql:" + trust, &out), 0)
        << usage << ": " << out;
    EXPECT_NE(out.find("certificate is valid"), std::string::npos) << usage << ": " << out;
  }
  ASSERT_EQ(ovtest::RunShell("openssl x509 -noout -text -in " + mProfile + "/user.pem", &out), 0) << out;
  const size_t firstName = out.find("X509v3 Subject Alternative Name:");
  // Searching from one past the first heading finds the next one. With no heading at all, npos + 1
  // wraps to 0, the search fails again and the assertion below catches it.
  const size_t secondName = out.find("X509v3 Subject Alternative Name:", firstName + 1);
  ASSERT_NE(secondName, std::string::npos) << out;
  // A missing id fails here too, since npos is not less than any position.
  EXPECT_LT(out.find("ovelandi:" + id, firstName), secondName) << out;
  EXPECT_NE(out.find("lab@mail.example", secondName), std::string::npos) << out;
  // The lab is restarted around the import so that it starts with the certificate. The new process
  // also has an empty answer list, so the counts below begin again from none.
  ASSERT_EQ(mLab.Stop(), 0);
  ASSERT_EQ(ovtest::RunShell("certutil -A -n 'Ovelandi User Certificate' -t u,u,u -a -i " + mProfile +
                                 "/user.pem -d sql:" + mProfile, &out), 0) << out;
  ASSERT_TRUE(StartLab()) << mLab.Error();
  EXPECT_EQ(mLab.UserId(), kUser);
  ASSERT_EQ(Connect().rfind("ok", 0), 0u);

  // As the account's user.
  EXPECT_EQ(Send(Packet(kRestore, "BuddyListUpdate",
                        Packet("http://" OV_SCHEMA_HOST "/schemas/resource", "Peer",
                               Element("Id", "ovelandi:77") + "<OwnerId/><Created/><Modified/>" +
                                   Element("Name", "kim@" OV_USERS_DOMAIN) +
                                   "<ParentId/><Version/><Description/><Creator/><CommonName/><Email/>"
                                   "<Certificate/><AccountUniqueId/>"))),
            "ok 00000000");
  EXPECT_EQ(Send(Packet(kRestore, "AccountUpload", Element("PrivateData", "AAECAwQF") + Element("PasswordHash", "pw"))),
            "ok 00000000");
  EXPECT_EQ(Send(Packet(kInvite, "Invite", Element("Email", "jo@mail.example") + Element("SuppressEmailSend", "1"))),
            "ok 00000000");
  EXPECT_EQ(Send(Query("Email", "lab@mail.example")), "ok 00000000");
  // An unknown name gets a status without a key and no QueryResult, so it does not add to the
  // answers counted below.
  EXPECT_EQ(Send(Query("Name", "nobody@" OV_USERS_DOMAIN)), "ok 80040111");
  // A line break in an address could start a header of its own in a mail, here a Bcc line, so the
  // text must be refused.
  EXPECT_EQ(Send(Packet(kInvite, "Invite", Element("Email", "x@mail.example\nBcc: y@z"))),
            "ok 80070057 ERROR_REGISTRATION_INVALIDTEXT");
  // The restarted lab heard nothing yet: the invitation's and the query's answers.
  answers = Answers(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, "PeerResource");
  // The invited person has no account, so the name is built from the new Id: Id 12 would give
  // "12@" and the unregistered domain. The Id is not known beforehand, hence the two fields are
  // checked against each other.
  EXPECT_EQ(TextIn(answers[0].second, "CommonName"),
            TextIn(answers[0].second, "Id") + "@" OV_UNREGISTERED_USERS_DOMAIN);
  EXPECT_EQ(TextIn(answers[0].second, "Name"), "jo@mail.example");
  EXPECT_EQ(answers[1].first, "QueryResult");
  EXPECT_EQ(TextIn(answers[1].second, "QueryId"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(TextIn(answers[1].second, "CommonName"), kUser);

  const std::string announce =
      Packet(kRegistration, "CredentialsRequest",
             Packet("urn:Ovelandi:Registration.Announce", "Announce", Element("CommonName", kUser)));
  // The certified session alone is not enough: the same XML is refused unsigned and accepted
  // signed.
  EXPECT_EQ(Send(announce, false), "ok 866a0002 ERROR_REGISTRATION_INVALIDSIGNATURE");
  EXPECT_EQ(Send(announce, true), "ok 00000000");
  answers = Answers(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].first, "Credentials");
  // Kim comes from the BuddyListUpdate sent earlier, so the credentials also bring back the stored
  // contacts.
  EXPECT_NE(answers[2].second.find("<Name>kim@" OV_USERS_DOMAIN "</Name>"), std::string::npos) << answers[2].second;
  EXPECT_EQ(Closed(), "ok closed");

  // The restore: the session stays for the code that the mail carries.
  ASSERT_EQ(Connect().rfind("ok", 0), 0u);
  // The port sent here becomes the port of the mailed link. The test reads the code from the mail
  // and sends it itself.
  EXPECT_EQ(Send(Packet(kRestore, "AccountRestoreRequest", Element("Email", "lab@mail.example") + Element("Port", "35991"))),
            "ok 00000000");
  EXPECT_EQ(Closed(0), "ok open");
  std::string link;
  // Prints the link of each matching mail, one a line, and nothing while there is none. A maildir
  // message appears in new/ only once it is completely written, so no half mail is read.
  const std::string read =
      "/usr/bin/python3 -c \"import email, glob, re, sys\n"
      "for f in sorted(glob.glob(sys.argv[1] + '/new/*')):\n"
      "    m = email.message_from_binary_file(open(f, 'rb'))\n"
      "    found = re.search(r'http://127.0.0.1:\\d+/accountrestore\\?code=\\w+', m.get_payload())\n"
      "    if m['To'] == '<lab@mail.example>' and found: print(found.group(0))\n\" " +
      mMaildir;
  // The mail server writes the message once the registrar's worker sent it.
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       link.empty() && std::chrono::steady_clock::now() < limit;)
    ovtest::RunShell(read, &link);
  const std::string prefix = "http://127.0.0.1:35991/accountrestore?code=";
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  const std::string code = link.substr(prefix.size(), 32);
  // A wrong code must not use up the right one, which is accepted next on the same session.
  EXPECT_EQ(Send(Packet(kRestore, "ControlCode", Element("Email", "lab@mail.example") + Element("Code", "0000"))),
            "ok 80004005 ERROR_REGISTRATION_INVALIDCONTROLCODE");
  EXPECT_EQ(Send(Packet(kRestore, "ControlCode", Element("Email", "lab@mail.example") + Element("Code", code))),
            "ok 00000000");
  answers = Answers(4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3].first, "AccountRestore");
  EXPECT_EQ(TextIn(answers[3].second, "PrivateData"), "AAECAwQF");
  EXPECT_EQ(TextIn(answers[3].second, "PasswordHash"), "pw");
  const std::string log = mRegistrarHost.Log();
  EXPECT_EQ(log.find(code), std::string::npos) << "control codes are not logged";

  // The registrar again: the account is still there, and its name taken.
  mRegistrarHost.Stop();
  // Waits until the lab has noticed the end of the old session, so that Connect below has to make
  // a new one.
  EXPECT_EQ(Closed(), "ok closed");
  ASSERT_TRUE(StartRegistrar());
  ASSERT_EQ(Connect().rfind("ok", 0), 0u);
  EXPECT_EQ(Send(Query("Name", kUser)), "ok 00000000");
  answers = Answers(5);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(TextIn(answers[4].second, "AccountUniqueId"), id);
  // Only the address differs from the accepted sign-up, so the refusal is due to the name.
  EXPECT_EQ(Send(Registration(kUser, "lab2@mail.example", request)), "ok 80004004 ERROR_REGISTRATION_USERNAMEEXISTS");

  // The product's restore client asks again; the mailed link, opened with
  // curl, reaches it on the lab's shared port and it sends the code.
  ASSERT_EQ(mLab.Ask("restore lab@mail.example"), "ok");
  EXPECT_EQ(mLab.Call("restored 1 60000"), (std::vector<std::string>{"ok 1", "00000000 -"})) << mLab.Log();
  ASSERT_EQ(mLab.Ask("confirm"), "ok");
  EXPECT_EQ(mLab.Ask("rstatus"), "ok 2");
  // The earlier mail is still in the maildir, and the script prints its link too; the lab's own
  // port tells the new link from the one with 35991.
  const std::string labPrefix = "http://127.0.0.1:" + std::to_string(mLab.Port()) + "/accountrestore?code=";
  std::string links, mailed;
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       mailed.empty() && std::chrono::steady_clock::now() < limit;) {
    ovtest::RunShell(read, &links);
    std::istringstream lines(links);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(labPrefix, 0) == 0) mailed = line;
  }
  ASSERT_FALSE(mailed.empty()) << links;
  EXPECT_NE(mailed, link) << "a new code for the new request";
  std::string answer;
  // curl discards the page and prints only the HTTP status. The quotes keep the shell from
  // treating the '?' of the link as a pattern.
  ovtest::RunShell("curl -s -o /dev/null -w '%{http_code}' --max-time 30 '" + mailed + "'", &answer);
  EXPECT_EQ(answer, "200") << mLab.Log();
  // The package came back for the right code (the uploaded bytes are no
  // PKCS#12, so the import ends the restore with a failure), and the code
  // is spent: sent again it is refused.
  const std::vector<std::string> ends = mLab.Call("restored 2 60000");
  // Three lines are the status line and two results: the first for the request, already seen
  // above, and the second for the end of the restore.
  ASSERT_EQ(ends.size(), 3u) << mLab.Log();
  EXPECT_EQ(ends[2], "80004005 ERROR_REGISTRATION_UNSPECIFIED");
  EXPECT_EQ(Send(Packet(kRestore, "ControlCode",
                        Element("Email", "lab@mail.example") + Element("Code", mailed.substr(labPrefix.size())))),
            "ok 80004005 ERROR_REGISTRATION_INVALIDCONTROLCODE");
  // Once it ended, the client no longer takes the link.
  ovtest::RunShell("curl -s -o /dev/null -w '%{http_code}' --max-time 30 '" + mailed + "'", &answer);
  EXPECT_EQ(answer, "400");
}

}  // namespace
