// The SMTP client against a scripted server on 127.0.0.25:25 (this
// process's own network): the dialogue, one message per recipient with its
// placeholders filled and its dots stuffed, the reports of every recipient
// whatever the server answers, replies in pieces or over several lines, a
// silent server, and the calls refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrivateNetwork.h"
#include "SmtpSink.h"
#include "mail/src/ovSmptClient.h"
#include "nsComponentManagerUtils.h"
#include "nsISupportsPrimitives.h"
#include "ovIMailMessage.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using mailtest::kSinkHost;
using mailtest::Sink;

// Records each report: the status and the context's text.
class Reports final : public ovISmtpClientListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnMailSent(nsresult aStatus, nsISupports* aContext) override {
    nsCOMPtr<nsISupportsCString> text = do_QueryInterface(aContext);
    nsCString name;
    if (text) text->GetData(name);
    Record(name.get(), aStatus);
    // A call back into the client from here, reported once it returned.
    if (mOnReport) Record("called back", mOnReport());
    return NS_OK;
  }
  std::function<nsresult()> mOnReport;
  void Record(const std::string& aName, nsresult aStatus) {
    std::lock_guard<std::mutex> guard(mLock);
    mGot.emplace_back(aName, aStatus);
    mCond.notify_all();
  }
  // Waits (60 s at most) for aCount reports.
  std::vector<std::pair<std::string, nsresult>> WaitFor(size_t aCount) {
    std::unique_lock<std::mutex> guard(mLock);
    mCond.wait_for(guard, std::chrono::seconds(60), [&] { return mGot.size() >= aCount; });
    return mGot;
  }

 private:
  ~Reports() = default;
  std::mutex mLock;
  std::condition_variable mCond;
  std::vector<std::pair<std::string, nsresult>> mGot;
};
NS_IMPL_ISUPPORTS(Reports, ovISmtpClientListener)

nsCOMPtr<nsISupports> Context(const std::string& aName) {
  nsCOMPtr<nsISupportsCString> text = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  text->SetData(nsCString(aName.c_str()));
  return nsCOMPtr<nsISupports>(do_QueryInterface(text));
}

// A share mail's shape: text and a related HTML part with the placeholders,
// and a line starting with a dot.
nsCOMPtr<ovIMailMessage> ShareMail() {
  nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
  EXPECT_EQ(mail->Init(NS_LITERAL_CSTRING("multipart/alternative"), NS_LITERAL_CSTRING("Photos for you")), NS_OK);
  mail->SetContents(NS_LITERAL_CSTRING("This is a multi-part message in MIME format."));
  mail->AddTextSubpart(NS_LITERAL_CSTRING("text/plain"),
                       NS_LITERAL_CSTRING("Hello @@EMAILADDRESS@@\n.dot line\n..two\nend"), nullptr);
  nsCOMPtr<ovIMailPart> related;
  mail->AddSubpart(getter_AddRefs(related));
  related->SetHeader(NS_LITERAL_CSTRING("Content-Type"), NS_LITERAL_CSTRING("multipart/related"), nullptr);
  related->AddTextSubpart(NS_LITERAL_CSTRING("text/html"),
                          NS_LITERAL_CSTRING("<a href=\"http://x/join?e=@@EMAILENCODED@@\">join</a>"), nullptr);
  return mail;
}

using Result = std::vector<std::pair<std::string, nsresult>>;

class SmtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { OV_SKIP_WITHOUT_PRIVATE_NETWORK(); }
  // Starts the sink, opens a client on it and queues the recipients.
  void Run(const std::string& aScenario, const std::vector<std::string>& aRecipients, bool aClose = true,
           PRUint32 aTimeout = 60) {
    ASSERT_TRUE(mSink.Start(aScenario, true));
    mClient = new ovSmptClient();
    mClient->SetReplyTimeout(aTimeout);
    mReports = new Reports();
    ASSERT_EQ(mClient->Open(nsCString(kSinkHost), ShareMail(), mReports), NS_OK);
    for (const std::string& to : aRecipients)
      ASSERT_EQ(mClient->Send(NS_LITERAL_CSTRING("alice@example.test"), nsCString(to.c_str()), Context(to)), NS_OK);
    if (aClose) {
      ASSERT_EQ(mClient->Close(), NS_OK);
    }
    mSink.Go();
  }
  Sink mSink;
  nsCOMPtr<ovSmptClient> mClient;
  nsCOMPtr<Reports> mReports;
};

TEST_F(SmtpClientTest, EachRecipientGetsItsOwnMessage) {
  ASSERT_NO_FATAL_FAILURE(Run("{}", {"bob@example.test", "carol@example.test"}));
  const Result got = mReports->WaitFor(2);
  EXPECT_EQ(got, (Result{{"bob@example.test", NS_OK}, {"carol@example.test", NS_OK}}));
  EXPECT_EQ(mSink.Commands(),
            "HELO relay.ovelandi.org\n"
            "MAIL FROM: <alice@example.test>\nRCPT TO: <bob@example.test>\nDATA\nEND\n"
            "MAIL FROM: <alice@example.test>\nRCPT TO: <carol@example.test>\nDATA\nEND\n");
  // Python's email package reads what the server received.
  const std::string check =
      "import email, email.policy, re, sys, base64\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "assert m['From'] == 'alice@example.test', m['From']\n"
      "assert m['To'] == sys.argv[2], m['To']\n"
      "assert m['Date'] is not None and m['Subject'] == 'Photos for you'\n"
      "assert m.get_content_type() == 'multipart/alternative'\n"
      "b = m.get_boundary()\n"
      "assert re.fullmatch('-{12}(0[0-9]){12}', b), b\n"
      "plain, related = m.get_payload()\n"
      "assert plain.get_content() == 'Hello %s\\r\\n.dot line\\r\\n..two\\r\\nend\\r\\n' % sys.argv[2],"
      " repr(plain.get_content())\n"
      "assert related.get_content_type() == 'multipart/related'\n"
      "html = related.get_payload()[0].get_content()\n"
      "e = base64.urlsafe_b64encode(sys.argv[2].encode()).decode().rstrip('=')\n"
      "assert ('e=' + e) in html, (html, e)\n"
      "assert related.get_boundary() != b\n";
  ovtest::WriteFile(mSink.Dir() + "/check.py", check);
  for (int i = 0; i < 2; ++i) {
    const std::string to = i ? "carol@example.test" : "bob@example.test";
    EXPECT_EQ(std::system(("/usr/bin/python3 " + mSink.Dir() + "/check.py " + mSink.Dir() + "/message-" +
                           std::to_string(i) + ".eml " + to)
                              .c_str()),
              0)
        << mSink.Message(i);
  }
}

TEST_F(SmtpClientTest, EveryRecipientIsReportedWhateverTheServerSays) {
  struct Case {
    const char* name;
    std::string scenario;
    Result expected;
    const char* commands;  // what the server got, once it was hung up on
  };
  const char* const kTo[] = {"a@example.test", "b@example.test", "c@example.test"};
  const Case kCases[] = {
      {"greeting refused", R"({"greeting": "554 go away\r\n"})",
       {{kTo[0], NS_ERROR_FAILURE}, {kTo[1], NS_ERROR_FAILURE}, {kTo[2], NS_ERROR_FAILURE}}, ""},
      {"second recipient refused", R"({"replies": {"RCPT": ["250 ok\r\n", "550 no such user\r\n"]}})",
       {{kTo[0], NS_OK}, {kTo[1], NS_ERROR_FAILURE}, {kTo[2], NS_ERROR_FAILURE}},
       "HELO relay.ovelandi.org\nMAIL FROM: <alice@example.test>\nRCPT TO: <a@example.test>\nDATA\nEND\n"
       "MAIL FROM: <alice@example.test>\nRCPT TO: <b@example.test>\n"},
      {"DATA refused", R"({"replies": {"DATA": ["451 later\r\n"]}})",
       {{kTo[0], NS_ERROR_FAILURE}, {kTo[1], NS_ERROR_FAILURE}, {kTo[2], NS_ERROR_FAILURE}},
       "HELO relay.ovelandi.org\nMAIL FROM: <alice@example.test>\nRCPT TO: <a@example.test>\nDATA\n"},
      {"message refused", R"({"replies": {"END": ["250 ok\r\n", "552 too big\r\n"]}})",
       {{kTo[0], NS_OK}, {kTo[1], NS_ERROR_FAILURE}, {kTo[2], NS_ERROR_FAILURE}}, nullptr},
      {"not a number", R"({"replies": {"HELO": ["hello there\r\n"]}})",
       {{kTo[0], NS_ERROR_UNEXPECTED}, {kTo[1], NS_ERROR_UNEXPECTED}, {kTo[2], NS_ERROR_UNEXPECTED}},
       "HELO relay.ovelandi.org\n"},
      // Replies over several lines and in pieces are acted on once whole.
      {"multi-line and split replies",
       R"({"split": true, "greeting": "220-first\r\n220-second\r\n220 ready\r\n",
           "replies": {"HELO": ["250-sink\r\n250-SIZE 1000\r\n250 HELP\r\n"]}})",
       {{kTo[0], NS_OK}, {kTo[1], NS_OK}, {kTo[2], NS_OK}}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    ASSERT_TRUE(sink.Start(c.scenario, true));
    nsCOMPtr<ovSmptClient> client = new ovSmptClient();
    nsCOMPtr<Reports> reports = new Reports();
    ASSERT_EQ(client->Open(nsCString(kSinkHost), ShareMail(), reports), NS_OK);
    for (const char* to : kTo)
      ASSERT_EQ(client->Send(NS_LITERAL_CSTRING("alice@example.test"), nsCString(to), Context(to)), NS_OK);
    ASSERT_EQ(client->Close(), NS_OK);
    sink.Go();
    EXPECT_EQ(reports->WaitFor(3), c.expected);
    // Closed or ended: a recipient now is refused at once, never left unreported.
    EXPECT_EQ(client->Send(NS_LITERAL_CSTRING("alice@example.test"), NS_LITERAL_CSTRING("late@example.test"), nullptr),
              NS_ERROR_NOT_INITIALIZED);
    if (c.commands) {
      EXPECT_EQ(sink.Commands(), c.commands);
    }
  }
}

TEST_F(SmtpClientTest, ASilentServerEndsTheConnectionWithATimeout) {
  ASSERT_NO_FATAL_FAILURE(Run(R"({"silent": "RCPT"})", {"bob@example.test", "carol@example.test"}, true, 1));
  EXPECT_EQ(mReports->WaitFor(2),
            (Result{{"bob@example.test", NS_ERROR_NET_TIMEOUT}, {"carol@example.test", NS_ERROR_NET_TIMEOUT}}));
}

// The listener runs with no lock of the client held: it may close it.
TEST_F(SmtpClientTest, TheListenerMayCallTheClient) {
  ASSERT_TRUE(mSink.Start("{}", true));
  mClient = new ovSmptClient();
  mReports = new Reports();
  ovSmptClient* client = mClient;
  mReports->mOnReport = [client] { return client->Close(); };
  ASSERT_EQ(mClient->Open(nsCString(kSinkHost), ShareMail(), mReports), NS_OK);
  ASSERT_EQ(mClient->Send(NS_LITERAL_CSTRING("alice@example.test"), NS_LITERAL_CSTRING("bob@example.test"),
                          Context("bob@example.test")),
            NS_OK);
  mSink.Go();
  EXPECT_EQ(mReports->WaitFor(2), (Result{{"bob@example.test", NS_OK}, {"called back", NS_OK}}));
  EXPECT_EQ(mSink.Commands(),
            "HELO relay.ovelandi.org\nMAIL FROM: <alice@example.test>\nRCPT TO: <bob@example.test>\nDATA\nEND\n");
}

// Each next recipient comes from another thread once the last one was
// reported, while the client has just gone idle: every one gets the whole
// dialogue, one command per reply.
TEST_F(SmtpClientTest, RecipientsSentOneByOneAsTheClientGoesIdleGetTheWholeDialogue) {
  constexpr int kRecipients = 40;
  ASSERT_TRUE(mSink.Start("{}", true));
  mClient = new ovSmptClient();
  mReports = new Reports();
  ASSERT_EQ(mClient->Open(nsCString(kSinkHost), ShareMail(), mReports), NS_OK);
  mSink.Go();
  Result expected;
  std::string commands = "HELO relay.ovelandi.org\n";
  for (int i = 0; i < kRecipients; ++i) {
    const std::string to = "r" + std::to_string(i) + "@example.test";
    ASSERT_EQ(mClient->Send(NS_LITERAL_CSTRING("alice@example.test"), nsCString(to.c_str()), Context(to)), NS_OK);
    expected.emplace_back(to, NS_OK);
    commands += "MAIL FROM: <alice@example.test>\nRCPT TO: <" + to + ">\nDATA\nEND\n";
    const Result got = mReports->WaitFor(expected.size());
    ASSERT_EQ(got, expected);
  }
  ASSERT_EQ(mClient->Close(), NS_OK);
  EXPECT_EQ(mSink.Commands(), commands);
}

// A second readiness of the output while a command waits for its reply
// (Send and a reply can each ask for one, and both can come) writes
// nothing: the next command follows the reply, never pipelined before it.
TEST_F(SmtpClientTest, AnExtraReadinessWhileAReplyIsAwaitedWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(Run(R"({"silent": "MAIL"})", {"bob@example.test"}, false, 5));
  ASSERT_TRUE(mSink.WaitForCommand("MAIL FROM"));
  EXPECT_EQ(mClient->OnOutputStreamReady(nullptr), NS_OK);
  EXPECT_EQ(mClient->OnOutputStreamReady(nullptr), NS_OK);
  // The silent server: the wait for the reply ends the connection.
  EXPECT_EQ(mReports->WaitFor(1), (Result{{"bob@example.test", NS_ERROR_NET_TIMEOUT}}));
  EXPECT_EQ(mSink.Commands(), "HELO relay.ovelandi.org\nMAIL FROM: <alice@example.test>\n");
}

TEST_F(SmtpClientTest, CallsRefusedAndAnIdleClose) {
  ASSERT_NO_FATAL_FAILURE(Run("{}", {}, false));
  // Hostile addresses never reach a command.
  for (const char* to : {"bob@example.test>\r\nRCPT TO: <eve@example.test", "two@@x", "no-at", "a b@x", "<a@x>", ""})
    EXPECT_EQ(mClient->Send(NS_LITERAL_CSTRING("alice@example.test"), nsCString(to), nullptr), NS_ERROR_ILLEGAL_VALUE)
        << to;
  EXPECT_EQ(mClient->Open(nsCString(kSinkHost), ShareMail(), mReports), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(mClient->Close(), NS_OK);
  EXPECT_EQ(mClient->Close(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mClient->Send(NS_LITERAL_CSTRING("alice@example.test"), NS_LITERAL_CSTRING("bob@example.test"), nullptr),
            NS_ERROR_NOT_INITIALIZED);
  // Closed with nobody queued: HELO only, no QUIT, nobody reported.
  EXPECT_EQ(mSink.Commands(), "HELO relay.ovelandi.org\n");
  EXPECT_TRUE(mReports->WaitFor(0).empty());

  nsCOMPtr<ovSmptClient> unopened = new ovSmptClient();
  EXPECT_EQ(unopened->Send(NS_LITERAL_CSTRING("alice@example.test"), NS_LITERAL_CSTRING("bob@example.test"), nullptr),
            NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
