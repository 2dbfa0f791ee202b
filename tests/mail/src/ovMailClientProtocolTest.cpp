// The relay client's protocol over a channel double: the Email packet
// carries the whole part tree (and the relay server rebuilds the same
// tree from it), Targets follow with at most three unacknowledged, and the
// caller gets exactly one completion whatever the relay answers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RefusingResource.h"
#include "mail/src/ovMailClientProtocol.h"
#include "mail/src/ovMailServerProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "ovIMailClientService.h"
#include "ovIMailPartHeader.h"
#include "ovIMailServerService.h"
#include "ovIPropertyGetter.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"

// Steps ovMailClientProtocol through a mail by hand and checks what it sends and reports at each
// step. A Relay starts the mail on a Channel, which stores every packet with its listener and
// answers nothing by itself, so the protocol moves on when a test calls Ack. Positions in mSent
// follow the order of sending: 0 is the Email, Targets start at 1. Completions records what the
// caller is told. The last test needs no channel: it takes a part tree through FillElement, text
// and FillPart and compares both ends as Describe prints them.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

class Channel final : public ovIPacketOutputChannel {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aLevel) override {
    // Both ways of sending end in Send, so a packet is recorded the same whichever one the
    // protocol uses.
    return Send(aPacket, aListener, aLevel);
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aLevel) override {
    // Holds a reference to the packet and its listener, which keeps both alive until a test
    // acknowledges them, even after the sender has let go.
    mSent.push_back({aPacket, aListener});
    mLevels.push_back(aLevel);
    return NS_OK;
  }
  NS_IMETHOD Call(const nsACString& aNamespace) override {
    mCalled = aNamespace.BeginReading();
    return NS_OK;
  }
  NS_IMETHOD Close(nsresult) override {
    // Only counts. The stored listeners stay usable after a close, which lets tests deliver late
    // acknowledgements.
    ++mCloses;
    return NS_OK;
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }

  // Reports aStatus for the index-th packet sent.
  nsresult Ack(size_t aIndex, nsresult aStatus) {
    // The index must belong to a packet already sent, as nothing checks it. The listener may send
    // more packets during this call, so mSent can grow and references into it must not be kept
    // across an Ack. The listener's own result is returned, since tests check that too.
    return mSent[aIndex].second->OnPacketStatus(nullptr, mSent[aIndex].first, aStatus);
  }
  std::string Name(size_t aIndex) {
    nsCString name;
    mSent[aIndex].first->GetName(name);
    return name.get();
  }
  std::string Address(size_t aIndex) {
    nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
    getter->Init(mSent[aIndex].first);
    nsCString text;
    getter->GetPropertyAsString(NS_LITERAL_CSTRING("Address"), text);
    return text.get();
  }

  std::vector<std::pair<nsCOMPtr<ovIXmlPacket>, nsCOMPtr<ovIPacketStatusListener>>> mSent;
  // Runs parallel to mSent: entry i is the level of packet i.
  std::vector<PRUint32> mLevels;
  std::string mCalled;
  int mCloses = 0;

 private:
  ~Channel() = default;
};
NS_IMPL_ISUPPORTS(Channel, ovIPacketOutputChannel, ovIPacketSender)

class Completions final : public ovIAsyncCallListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnCallComplete(nsISupports*, nsISupports*, const nsACString& aCall, nsresult aStatus) override {
    // Appends rather than overwrites, so a second completion would show up as a second entry.
    mCalls.emplace_back(aCall.BeginReading(), aStatus);
    return NS_OK;
  }
  std::vector<std::pair<std::string, nsresult>> mCalls;

 private:
  ~Completions() = default;
};
NS_IMPL_ISUPPORTS(Completions, ovIAsyncCallListener)

class Peer final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  Peer(std::string aId, std::string aMail) : mId(std::move(aId)), mMail(std::move(aMail)) {}
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.Assign(mId.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    // An empty mail stands for a peer without an address. The error given here is the one that
    // test expects to see in the completion.
    if (!aName.EqualsLiteral("Email") || mMail.empty()) return NS_ERROR_NOT_AVAILABLE;
    aResult.Assign(mMail.c_str());
    return NS_OK;
  }

 private:
  ~Peer() = default;
  std::string mId, mMail;
};
NS_IMPL_ISUPPORTS(Peer, ovIResource)

nsCOMPtr<nsISimpleEnumerator> Peers(const std::vector<std::string>& aMails) {
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID);
  int i = 0;
  for (const std::string& mail : aMails) {
    nsCOMPtr<ovIResource> peer = new Peer("peer-" + std::to_string(i++), mail);
    // PR_FALSE asks for a strong reference. The array has to own the peer, because the local
    // pointer is gone after each round.
    array->AppendElement(peer, PR_FALSE);
  }
  nsCOMPtr<nsISimpleEnumerator> list;
  array->Enumerate(getter_AddRefs(list));
  return list;
}

// Builds a tree of two levels: a multipart/alternative root with a text/plain part and a
// multipart/related part, which in turn holds text/html. The subject has non-ASCII characters, and
// one body line starts with a dot.
nsCOMPtr<ovIMailMessage> Mail() {
  nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
  EXPECT_EQ(mail->Init(NS_LITERAL_CSTRING("multipart/alternative"),
                       NS_LITERAL_CSTRING("Ein sehr langer Betreff mit Umlauten: \xC3\xA4\xC3\xB6\xC3\xBC und mehr Text")),
            NS_OK);
  mail->SetContents(NS_LITERAL_CSTRING("This is a multi-part message in MIME format."));
  mail->AddTextSubpart(NS_LITERAL_CSTRING("text/plain"), NS_LITERAL_CSTRING("Hello\n.dot"), nullptr);
  nsCOMPtr<ovIMailPart> related;
  // The new part is already attached when it is returned; the lines below fill it in place.
  mail->AddSubpart(getter_AddRefs(related));
  related->SetHeader(NS_LITERAL_CSTRING("Content-Type"), NS_LITERAL_CSTRING("multipart/related"), nullptr);
  related->AddTextSubpart(NS_LITERAL_CSTRING("text/html"), NS_LITERAL_CSTRING("<p>hi</p>"), nullptr);
  return mail;
}

struct Relay {
  nsRefPtr<Channel> channel = new Channel();
  nsRefPtr<Completions> done = new Completions();
  nsRefPtr<ovMailClientProtocol> protocol = new ovMailClientProtocol();
  explicit Relay(const std::vector<std::string>& aMails) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(protocol->InitWithChannel(channel, NS_LITERAL_CSTRING(OV_MAIL_NAMESPACE), done), NS_OK);
    EXPECT_EQ(protocol->SendMail(Mail(), Peers(aMails)), NS_OK);
  }
};

using Calls = std::vector<std::pair<std::string, nsresult>>;

TEST(MailClientProtocol, NoRecipientsEndsWithTheEmailAcknowledgement) {
  Relay run({});
  ASSERT_EQ(run.channel->mSent.size(), 1u);
  EXPECT_EQ(run.channel->mCalled, OV_MAIL_NAMESPACE);
  EXPECT_EQ(run.channel->Name(0), "Email");
  EXPECT_EQ(run.channel->mLevels[0], 3u);
  // Having no recipients does not complete the call early; the Email must be acknowledged first.
  EXPECT_TRUE(run.done->mCalls.empty());
  EXPECT_EQ(run.channel->Ack(0, NS_OK), NS_OK);
  EXPECT_EQ(run.done->mCalls, (Calls{{OV_MAIL_CLIENT_CALL, NS_OK}}));
  EXPECT_EQ(run.channel->mCloses, 1);
}

TEST(MailClientProtocol, KeepsAtMostThreeTargetsOutstanding) {
  Relay run({"a@example.test", "b@example.test", "c@example.test", "d@example.test", "e@example.test"});
  ASSERT_EQ(run.channel->Ack(0, NS_OK), NS_OK);
  // The Email plus three Targets makes four; d and e are held back.
  ASSERT_EQ(run.channel->mSent.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(run.channel->Name(i), "Target");
  EXPECT_EQ(run.channel->Address(1), "a@example.test");
  EXPECT_EQ(run.channel->Address(3), "c@example.test");
  // One more after each acknowledgement, out of order as they may come.
  ASSERT_EQ(run.channel->Ack(2, NS_OK), NS_OK);
  ASSERT_EQ(run.channel->mSent.size(), 5u);
  EXPECT_EQ(run.channel->Address(4), "d@example.test");
  ASSERT_EQ(run.channel->Ack(1, NS_OK), NS_OK);
  ASSERT_EQ(run.channel->mSent.size(), 6u);
  EXPECT_EQ(run.channel->Address(5), "e@example.test");
  // No recipients are left, so these acknowledgements send nothing, and the call stays open while
  // packet 5 is outstanding.
  for (size_t i : {3u, 4u}) {
    ASSERT_EQ(run.channel->Ack(i, NS_OK), NS_OK);
    EXPECT_TRUE(run.done->mCalls.empty());
  }
  EXPECT_EQ(run.channel->mSent.size(), 6u);
  ASSERT_EQ(run.channel->Ack(5, NS_OK), NS_OK);
  EXPECT_EQ(run.done->mCalls, (Calls{{OV_MAIL_CLIENT_CALL, NS_OK}}));
  EXPECT_EQ(run.channel->mCloses, 1);
}

TEST(MailClientProtocol, TheFirstFailureIsTheOnlyCompletion) {
  struct Case {
    const char* name;
    std::vector<std::string> mails;
    // A position in mSent, so 3 is the Target for c.
    size_t refused;  // the packet the relay refuses
  };
  const Case kCases[] = {
      {"the Email", {"a@example.test"}, 0},
      {"the third recipient", {"a@example.test", "b@example.test", "c@example.test", "d@example.test"}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Relay run(c.mails);
    if (c.refused > 0) {
      // Targets go out only after the Email is acknowledged, so without this there would be no
      // packet 3 to refuse.
      ASSERT_EQ(run.channel->Ack(0, NS_OK), NS_OK);
    }
    // 1 in the first case, 4 in the second, where d is still waiting and must never be sent.
    const size_t sent = run.channel->mSent.size();
    // The refusal reaches the caller through the completion; the listener itself still returns
    // NS_OK.
    ASSERT_EQ(run.channel->Ack(c.refused, NS_ERROR_ILLEGAL_VALUE), NS_OK);
    EXPECT_EQ(run.done->mCalls, (Calls{{OV_MAIL_CLIENT_CALL, NS_ERROR_ILLEGAL_VALUE}}));
    // Late acknowledgements send nothing and complete nothing again.
    for (size_t i = 1; i < sent; ++i)
      if (i != c.refused) {
        EXPECT_EQ(run.channel->Ack(i, NS_OK), NS_OK);
      }
    EXPECT_EQ(run.channel->mSent.size(), sent);
    EXPECT_EQ(run.done->mCalls.size(), 1u);
    EXPECT_EQ(run.channel->mCloses, 1);
  }
}

TEST(MailClientProtocol, ARecipientWithoutAddressStillCompletesOnce) {
  Relay run({"a@example.test", ""});
  // This acknowledgement sends the Target for a, then fails on the second peer. The error comes
  // back from the listener as well as in the completion.
  EXPECT_EQ(run.channel->Ack(0, NS_OK), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(run.done->mCalls, (Calls{{OV_MAIL_CLIENT_CALL, NS_ERROR_NOT_AVAILABLE}}));
  EXPECT_EQ(run.channel->Ack(1, NS_OK), NS_OK);
  EXPECT_EQ(run.done->mCalls.size(), 1u);
}

// Prints headers, then contents, then subparts, indented one space per level. Order and nesting
// are part of the text, so two equal strings mean the same headers and parts in the same order.
std::string Describe(ovIMailPart* aPart, int aDepth = 0) {
  std::string out;
  nsCOMPtr<nsISimpleEnumerator> list;
  aPart->EnumerateHeaders(getter_AddRefs(list));
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(list->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    list->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIMailPartHeader> header = do_QueryInterface(next);
    nsCString name, value, parameters;
    header->GetName(name);
    header->GetValue(value);
    header->GetParameters(parameters);
    out += std::string(aDepth, ' ') + name.get() + ": " + value.get() + " [" + parameters.get() + "]\n";
  }
  nsCString contents;
  aPart->GetContents(contents);
  out += std::string(aDepth, ' ') + "= " + contents.get() + "\n";
  aPart->EnumerateSubparts(getter_AddRefs(list));
  while (NS_SUCCEEDED(list->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    list->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIMailPart> part = do_QueryInterface(next);
    out += Describe(part, aDepth + 1);
  }
  return out;
}

TEST(MailClientProtocol, TheServerRebuildsTheSameTree) {
  nsCOMPtr<ovIMailMessage> mail = Mail();
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  ASSERT_EQ(packet->Init(NS_LITERAL_CSTRING(OV_MAIL_NAMESPACE), NS_LITERAL_CSTRING("Email")), NS_OK);
  ASSERT_EQ(ovMailClientProtocol::FillElement(packet, mail, NS_LITERAL_CSTRING(OV_MAIL_NAMESPACE)), NS_OK);
  // Through the wire form and back.
  nsCString wire;
  ASSERT_EQ(packet->ToString(wire), NS_OK);
  nsCOMPtr<ovIXmlDocument> received = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  ASSERT_EQ(received->ParseString(wire), NS_OK);
  nsCOMPtr<ovIMailMessage> rebuilt = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
  // Starts with another type and an empty subject, so the trees can match only if FillPart
  // replaces both.
  ASSERT_EQ(rebuilt->Init(NS_LITERAL_CSTRING("text/plain"), nsCString()), NS_OK);
  ASSERT_EQ(ovMailServerProtocol::FillPart(received, rebuilt), NS_OK);
  const std::string sent = Describe(mail);
  // Makes sure the subject is in its encoded form; the comparison below would also pass if both
  // sides had left it raw.
  EXPECT_NE(sent.find("Subject: =?"), std::string::npos) << sent;
  EXPECT_EQ(Describe(rebuilt), sent) << wire.get();
}

}  // namespace
