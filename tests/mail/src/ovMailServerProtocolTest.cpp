// The relay server's side of a channel: the message rebuilt from an Email
// packet takes only what a composer makes (hostile headers, values,
// addresses and nesting are refused and open no SMTP connection), packets
// out of order are refused, and a good message reaches a scripted SMTP
// server once per accepted Target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NamedCertificate.h"
#include "PrivateNetwork.h"
#include "SmtpSink.h"
#include "mail/src/ovMailServerProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovICertificate.h"
#include "ovIMailMessage.h"
#include "ovIMailPartHeader.h"
#include "ovIMailServerService.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertySetter.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// Returns void because the ASSERT macros need that. A failed assertion leaves only this helper:
// the caller goes on with a partly filled element, though the test is marked as failed.
void SetTexts(ovIXmlDocument* aDocument, const Props& aProps) {
  nsCOMPtr<ovIPropertySetter> setter;
  ASSERT_EQ(aDocument->GetSetter(getter_AddRefs(setter)), NS_OK);
  // The value goes in with its length, the name only up to its first zero byte.
  for (const auto& [name, value] : aProps)
    ASSERT_EQ(setter->SetPropertyAsString(nsCString(name.c_str()), nsCString(value.data(), value.size())), NS_OK);
}

// EXPECT is used here since a function that returns a value cannot hold an ASSERT.
nsCOMPtr<ovIXmlDocument> Element(const char* aName, const Props& aProps) {
  nsCOMPtr<ovIXmlDocument> element = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  EXPECT_EQ(element->Init(NS_LITERAL_CSTRING(OV_MAIL_NAMESPACE), nsCString(aName)), NS_OK);
  SetTexts(element, aProps);
  return element;
}

nsCOMPtr<ovIXmlPacket> Packet(const char* aName, const Props& aProps) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(NS_LITERAL_CSTRING(OV_MAIL_NAMESPACE), nsCString(aName)), NS_OK);
  SetTexts(packet, aProps);
  return packet;
}

// The rebuilt message is expected to list its parts in the order of these calls, so a test may
// address them as parts[0] and parts[1].
void Append(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(aParent->GetChildren(getter_AddRefs(children)), NS_OK);
  ASSERT_EQ(children->Add(aChild), NS_OK);
}

// A header is a child element with three texts, not a property of the part. Nothing is checked or
// escaped here, so a line break or a forbidden name arrives at FillPart just as the case wrote it.
void AddHeader(ovIXmlDocument* aParent, const std::string& aName, const std::string& aValue,
               const std::string& aParameters = "") {
  Append(aParent, Element("Header", {{"Name", aName}, {"Value", aValue}, {"Parameters", aParameters}}));
}

// What a composer sends: a multipart with a text part and a nested part.
void FillGoodMail(ovIXmlDocument* aEmail) {
  // The literals in this function are compared one by one in RebuildsWhatTheComposerSent, and the
  // Subject again in the SMTP test. Change them together.
  SetTexts(aEmail, {{"Contents", "This is a multi-part message in MIME format."}});
  AddHeader(aEmail, "Content-Type", "multipart/alternative", "boundary=\"------------abc\"");
  // CR LF followed by a space is a fold, which continues the same header. It has to pass the check
  // for line breaks and reach the SMTP message byte for byte.
  AddHeader(aEmail, "Subject", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus_Bern?=");
  AddHeader(aEmail, "MIME-Version", "1.0");
  // FillPart must keep the placeholder and the leading dot as they are; a dot at the start of a
  // line has a meaning only later, in SMTP's DATA.
  nsCOMPtr<ovIXmlDocument> text = Element("Part", {{"Contents", "Hello @@EMAILADDRESS@@\n.dot line"}});
  AddHeader(text, "Content-Type", "text/plain", "charset=\"UTF-8\"");
  AddHeader(text, "Content-Transfer-Encoding", "quoted-printable");
  Append(aEmail, text);
  nsCOMPtr<ovIXmlDocument> related = Element("Part", {{"Contents", ""}});
  AddHeader(related, "Content-Type", "multipart/related");
  // This innermost part has no Header child at all, which FillPart must accept.
  Append(related, Element("Part", {{"Contents", "<p>hi</p>"}}));
  Append(aEmail, related);
}

// A chain of aDepth nested parts under aTop.
void Nest(ovIXmlDocument* aTop, int aDepth) {
  // aTop itself is not counted: a depth of 2 gives aTop, a part in it and a part in that one.
  // Depth 0 adds nothing.
  nsCOMPtr<ovIXmlDocument> parent = aTop;
  for (int i = 0; i < aDepth; ++i) {
    nsCOMPtr<ovIXmlDocument> part = Element("Part", {{"Contents", "x"}});
    Append(parent, part);
    parent = part;
  }
}

std::string HeaderValue(ovIMailPart* aPart, const char* aName, std::string* aParameters = nullptr) {
  nsCOMPtr<ovIMailPartHeader> header;
  if (NS_FAILED(aPart->GetHeader(nsCString(aName), getter_AddRefs(header)))) return "<none>";
  nsCString value, parameters;
  header->GetValue(value);
  header->GetParameters(parameters);
  if (aParameters) *aParameters = parameters.get();
  return value.get();
}

// Without an enumerator the result is empty, so a size check fails in the test instead of a null
// pointer being followed. An element that is no ovIMailPart stays in the list as null and still
// counts.
std::vector<nsCOMPtr<ovIMailPart>> Subparts(ovIMailPart* aPart) {
  std::vector<nsCOMPtr<ovIMailPart>> parts;
  nsCOMPtr<nsISimpleEnumerator> list;
  aPart->EnumerateSubparts(getter_AddRefs(list));
  PRBool more = PR_FALSE;
  while (list && NS_SUCCEEDED(list->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    list->GetNext(getter_AddRefs(next));
    parts.push_back(nsCOMPtr<ovIMailPart>(do_QueryInterface(next)));
  }
  return parts;
}

// The root starts as text/plain. The rebuild test expects multipart/alternative afterwards, so the
// packet's Content-Type has to replace this one.
nsCOMPtr<ovIMailMessage> NewRoot() {
  nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
  EXPECT_EQ(mail->Init(NS_LITERAL_CSTRING("text/plain"), nsCString()), NS_OK);
  return mail;
}

TEST(MailServerFill, RebuildsWhatTheComposerSent) {
  nsCOMPtr<ovIXmlDocument> email = Element("Email", {});
  FillGoodMail(email);
  nsCOMPtr<ovIMailMessage> mail = NewRoot();
  ASSERT_EQ(ovMailServerProtocol::FillPart(email, mail), NS_OK);
  std::string parameters;
  EXPECT_EQ(HeaderValue(mail, "Content-Type", &parameters), "multipart/alternative");
  EXPECT_EQ(parameters, "boundary=\"------------abc\"");
  // Already encoded: copied as it came.
  EXPECT_EQ(HeaderValue(mail, "Subject"), "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus_Bern?=");
  nsCString contents;
  mail->GetContents(contents);
  EXPECT_EQ(std::string(contents.get()), "This is a multi-part message in MIME format.");
  const auto parts = Subparts(mail);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(HeaderValue(parts[0], "Content-Transfer-Encoding"), "quoted-printable");
  parts[0]->GetContents(contents);
  EXPECT_EQ(std::string(contents.get()), "Hello @@EMAILADDRESS@@\n.dot line");
  EXPECT_EQ(HeaderValue(parts[1], "Content-Type"), "multipart/related");
  // The nested part must keep its own child; flattening the tree would give three parts at the top
  // and none here.
  ASSERT_EQ(Subparts(parts[1]).size(), 1u);
}

TEST(MailServerFill, RefusesWhatNoComposerMakes) {
  struct Case {
    const char* name;
    std::string header;
    std::string value;
    std::string parameters;
    nsresult expected;
  };
  // The value alone is as long as the limit, so with the header's name added the message is past
  // it.
  const std::string big(OV_MAIL_RELAY_MAX_BYTES, 'a');
  // A break passes only as a fold: "a\r\n b" goes on with a space, while "a\r\nBcc: x" starts a
  // new header. The case "a\r\n b\r\nBcc: x" has a good fold first, so a check that stops at the
  // first break would let it through. Names are compared without regard to case, hence "bCC" and
  // "to".
  const Case kCases[] = {
      {"plain header", "X-Share", "1", "", NS_OK},
      {"encoder's fold", "Subject", "=?UTF-8?B?w6Q=?=\r\n =?UTF-8?B?w6Q=?=", "", NS_OK},
      {"folded parameters", "Content-Type", "image/jpeg", "name=\"a.jpg\";\r\n size=3", NS_OK},
      {"Bcc", "Bcc", "eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"bcc in any case", "bCC", "eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"From", "From", "ceo@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"To", "to", "eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"Cc", "Cc", "eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"Sender", "Sender", "eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"Return-Path", "Return-Path", "<eve@example.org>", "", NS_ERROR_ILLEGAL_VALUE},
      {"colon in name", "X-A:B", "1", "", NS_ERROR_ILLEGAL_VALUE},
      {"space in name", "X A", "1", "", NS_ERROR_ILLEGAL_VALUE},
      {"CR LF in name", "X\r\nBcc", "1", "", NS_ERROR_ILLEGAL_VALUE},
      {"empty name", "", "1", "", NS_ERROR_ILLEGAL_VALUE},
      {"CR LF in a value", "Subject", "hi\r\nBcc: eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"encoded word then CR LF", "Subject", "=?UTF-8?Q?a?=\r\nBcc: eve@example.org", "", NS_ERROR_ILLEGAL_VALUE},
      {"bare LF", "Subject", "hi\nthere", "", NS_ERROR_ILLEGAL_VALUE},
      {"bare CR", "Subject", "hi\rthere", "", NS_ERROR_ILLEGAL_VALUE},
      {"CR LF at the end", "Subject", "hi\r\n", "", NS_ERROR_ILLEGAL_VALUE},
      {"fold then a line", "Subject", "a\r\n b\r\nBcc: x", "", NS_ERROR_ILLEGAL_VALUE},
      {"CR LF in parameters", "Content-Type", "text/plain", "charset=a\r\nBcc: eve@example.org",
       NS_ERROR_ILLEGAL_VALUE},
      {"too big", "X-Big", big, "", NS_ERROR_ILLEGAL_VALUE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new element and a new root for each case, so that one refused header cannot influence the
    // next result.
    nsCOMPtr<ovIXmlDocument> email = Element("Email", {{"Contents", ""}});
    AddHeader(email, c.header, c.value, c.parameters);
    nsCOMPtr<ovIMailMessage> mail = NewRoot();
    EXPECT_EQ(ovMailServerProtocol::FillPart(email, mail), c.expected);
  }
}

TEST(MailServerFill, LimitsNestingAndSizeOfTheWholeTree) {
  struct Case {
    int depth;
    nsresult expected;
  };
  // Sixteen levels of Part below the Email are the most that pass; 17 is the first refused depth.
  // The pair fixes the limit from both sides, and 100 shows that depths far beyond it end with the
  // same code.
  for (const Case& c : {Case{16, NS_OK}, Case{17, NS_ERROR_ILLEGAL_VALUE}, Case{100, NS_ERROR_ILLEGAL_VALUE}}) {
    SCOPED_TRACE(c.depth);
    nsCOMPtr<ovIXmlDocument> email = Element("Email", {{"Contents", ""}});
    Nest(email, c.depth);
    nsCOMPtr<ovIMailMessage> mail = NewRoot();
    EXPECT_EQ(ovMailServerProtocol::FillPart(email, mail), c.expected);
  }
  // Each part within the limit, the message past it.
  const std::string half(OV_MAIL_RELAY_MAX_BYTES / 2 + 1, 'b');
  nsCOMPtr<ovIXmlDocument> email = Element("Email", {{"Contents", ""}});
  Append(email, Element("Part", {{"Contents", half}}));
  Append(email, Element("Part", {{"Contents", half}}));
  nsCOMPtr<ovIMailMessage> mail = NewRoot();
  EXPECT_EQ(ovMailServerProtocol::FillPart(email, mail), NS_ERROR_ILLEGAL_VALUE);
}

// The address in the certificate is what the protocol puts into MAIL FROM, so a case can pass
// another one to test that check.
nsCOMPtr<ovIPeerIdentification> Alice(const char* aMail = "alice@example.test") {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  peer->SetPeerId(NS_LITERAL_CSTRING("alice"));
  nsCOMPtr<ovICertificate> certificate = new sharetest::NamedCertificate("alice", aMail);
  peer->SetCertificate(certificate);
  return peer;
}

// Each call builds a new packet, so a test may add to its own copy freely.
nsCOMPtr<ovIXmlPacket> GoodEmail() {
  nsCOMPtr<ovIXmlPacket> email = Packet("Email", {});
  FillGoodMail(email);
  return email;
}

nsCOMPtr<ovIXmlPacket> Target(const std::string& aAddress) {
  return Packet("Target", {{"Address", aAddress}, {"ResourceId", "peer-1"}});
}

TEST(MailServerProtocol, RefusesPacketsOutOfTurnAndUnknownSenders) {
  nsRefPtr<ovMailServerProtocol> protocol = new ovMailServerProtocol();
  // No Email has been accepted yet, so there is no message this Target could belong to.
  EXPECT_EQ(protocol->OnPacketReceived(nullptr, Target("bob@example.test"), Alice()), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(protocol->OnPacketReceived(nullptr, Packet("Mail", {}), Alice()), OV_ERROR_UNKNOWN_PACKET);
  // The packet itself is good; only the missing peer identification can cause the refusal.
  EXPECT_EQ(protocol->OnPacketReceived(nullptr, GoodEmail(), nullptr), OV_ERROR_SECURITY_NOTAUTHORIZED);
  EXPECT_FALSE(protocol->HasSmtpClient());
  // A refused Email leaves the channel's one Email to come: the next is
  // checked again.
  nsCOMPtr<ovIXmlPacket> hostile = GoodEmail();
  AddHeader(hostile, "Bcc", "eve@example.org");
  EXPECT_EQ(protocol->OnPacketReceived(nullptr, hostile, Alice()), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_FALSE(protocol->HasSmtpClient());

  // A certificate whose address would stand in MAIL FROM as it is.
  nsRefPtr<ovMailServerProtocol> forged = new ovMailServerProtocol();
  // Put between "MAIL FROM: <" and ">", this address would close the bracket after a@x, end the
  // line and add a RCPT TO command for eve@x.
  EXPECT_EQ(forged->OnPacketReceived(nullptr, GoodEmail(), Alice("a@x>\r\nRCPT TO:<eve@x")), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_FALSE(forged->HasSmtpClient());
}

TEST(MailServerProtocol, HostileEmailOpensNoSmtpConnection) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, so they convert to a plain function pointer.
    void (*build)(ovIXmlDocument*);
  };
  const Case kCases[] = {
      {"Bcc", [](ovIXmlDocument* e) { AddHeader(e, "Bcc", "eve@example.org"); }},
      {"CR LF in a value", [](ovIXmlDocument* e) { AddHeader(e, "Subject", "=?UTF-8?Q?x?=\r\nBcc: eve@example.org"); }},
      {"100 deep", [](ovIXmlDocument* e) { Nest(e, 100); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<ovMailServerProtocol> protocol = new ovMailServerProtocol();
    // Each case spoils a mail that would otherwise be accepted, so the refusal can come only from
    // what build adds.
    nsCOMPtr<ovIXmlPacket> email = GoodEmail();
    c.build(email);
    EXPECT_EQ(protocol->OnPacketReceived(nullptr, email, Alice()), NS_ERROR_ILLEGAL_VALUE);
    EXPECT_FALSE(protocol->HasSmtpClient());
    // Nothing to send to: the Targets that follow are refused too.
    EXPECT_EQ(protocol->OnPacketReceived(nullptr, Target("bob@example.test"), Alice()), NS_ERROR_UNEXPECTED);
  }
}

// An input channel that only keeps its listener.
class Channel final : public ovIPacketInputChannel {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddListener(ovIPacketChannelListener* aListener, const nsACString& aNamespace) override {
    // This strong reference keeps the protocol alive once the test has dropped its own.
    mListener = aListener;
    mNamespace = aNamespace;
    return NS_OK;
  }
  // Always fails and leaves mListener set, so the test decides when the protocol is let go.
  NS_IMETHOD RemoveListener(ovIPacketChannelListener*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerId(nsACString& aResult) override {
    aResult.AssignLiteral("alice");
    return NS_OK;
  }
  nsCOMPtr<ovIPacketChannelListener> mListener;
  nsCString mNamespace;

 private:
  // Private, so the object is destroyed through Release and cannot be put on the stack.
  ~Channel() = default;
};
NS_IMPL_ISUPPORTS(Channel, ovIPacketInputChannel)

class MailServerSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { OV_SKIP_WITHOUT_PRIVATE_NETWORK(); }
  mailtest::Sink mSink;
};

TEST_F(MailServerSinkTest, OnlyPlainMailboxesReachTheServer) {
  ASSERT_TRUE(mSink.Start("{}"));
  nsRefPtr<Channel> channel = new Channel();
  nsRefPtr<ovMailServerProtocol> protocol = new ovMailServerProtocol();
  ASSERT_EQ(protocol->Init(nsCString(mailtest::kSinkHost), channel), NS_OK);
  // Init has to register the protocol itself, and under the mail namespace, or the channel would
  // deliver no packets to it.
  ASSERT_EQ(channel->mListener.get(), static_cast<ovIPacketChannelListener*>(protocol.get()));
  EXPECT_EQ(std::string(channel->mNamespace.get()), OV_MAIL_NAMESPACE);
  protocol = nullptr;  // the channel holds it from here on
  // A plain pointer, valid only as long as channel->mListener is set, which is until the last line
  // of this test.
  ovIPacketChannelListener* listener = channel->mListener;

  nsCOMPtr<ovIXmlPacket> hostile = GoodEmail();
  Nest(hostile, 100);
  EXPECT_EQ(listener->OnPacketReceived(nullptr, hostile, Alice()), NS_ERROR_ILLEGAL_VALUE);
  ASSERT_EQ(listener->OnPacketReceived(nullptr, GoodEmail(), Alice()), NS_OK);
  // The first two would add a RCPT TO line of their own if pasted into the command. The rest add
  // nothing but are no plain mailbox: brackets of their own, a space, no at sign, two of them.
  const char* const kHostile[] = {"eve@example.org>\r\nRCPT TO:<mallory@example.org",
                                  "bob@example.test\r\nRCPT TO:<eve@example.org>",
                                  "<bob@example.test>",
                                  "two words@example.test",
                                  "no-at-sign",
                                  "a@b@c"};
  for (const char* address : kHostile) {
    SCOPED_TRACE(address);
    // A refused Target must not end the exchange, since a good one is accepted on the same channel
    // right after the loop.
    EXPECT_EQ(listener->OnPacketReceived(nullptr, Target(address), Alice()), NS_ERROR_ILLEGAL_VALUE);
  }
  EXPECT_EQ(listener->OnPacketReceived(nullptr, Target("bob@example.test"), Alice()), OV_SUCCESS_PACKET_POSTED);
  // A second Email on the channel changes nothing of the first.
  EXPECT_EQ(listener->OnPacketReceived(nullptr, GoodEmail(), Alice()), NS_ERROR_UNEXPECTED);
  // Closing comes before the commands are read: the protocol must finish the posted delivery
  // without the channel.
  ASSERT_EQ(listener->OnChannelClosed(channel, NS_OK), NS_OK);

  // The queued recipient is still delivered after the close, and no other.
  EXPECT_EQ(mSink.Commands(),
            "HELO relay.ovelandi.org\n"
            "MAIL FROM: <alice@example.test>\nRCPT TO: <bob@example.test>\nDATA\nEND\n");
  const std::string message = mSink.Message(0);
  // The Email carries no To, and one of its own would be refused; the server writes this header
  // from the accepted Target.
  EXPECT_NE(message.find("To: bob@example.test\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus_Bern?=\r\n"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("eve@"), std::string::npos) << message;
  EXPECT_EQ(message.find("mallory"), std::string::npos) << message;
  // Drops the protocol here, while the channel still exists.
  channel->mListener = nullptr;
}

}  // namespace
