// XML packets: defaults, the acknowledgement header written and read back,
// acknowledgements built and sent, Clone and the getters' failures.
#include <gtest/gtest.h>

#include <string>

#include "SessionTestSupport.h"
#include "nsIVariant.h"
#include "ovIPropertyBag.h"
#include "ovISchemaPropertyBag.h"
#include "ovIMutablePropertyBag.h"
#include "ovITimerHandle.h"
#include "ovNetworkErrors.h"

namespace {

using namespace sessiontest;

// Exercises one packet object at a time through its interface: header fields go in by setters or
// as parsed XML text, and come out through getters or as serialised text from Wire. The
// acknowledgement fields live apart from the document until WriteAckHeader turns them into child
// elements, and ReadAckHeader has to run after ParseString to bring them back. CreateAckPacket is
// checked against a recording sender that takes the session's place, so what would go out can be
// inspected. The tests build their own packets and share just the registration made before the
// first one.
class XmlPacket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterSessionRows(), NS_OK); }
};

// The locals start at values other than the expected ones, 7 for flags and ackID and PR_TRUE for
// the booleans, so a getter that returns NS_OK without writing its result fails here. The
// reliability level is the one number whose default is not zero.
TEST_F(XmlPacket, ANewPacketReportsTheDefaults) {
  nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
  PRUint32 reliability = 0, flags = 7, ackID = 7;
  PRBool isAck = PR_TRUE, isSent = PR_TRUE;
  nsresult status = NS_ERROR_FAILURE;
  nsCString message("x");
  ASSERT_EQ(packet->GetSendReliability(&reliability), NS_OK);
  ASSERT_EQ(packet->GetFlags(&flags), NS_OK);
  ASSERT_EQ(packet->GetAckID(&ackID), NS_OK);
  ASSERT_EQ(packet->GetIsAcknowledge(&isAck), NS_OK);
  ASSERT_EQ(packet->GetIsSent(&isSent), NS_OK);
  ASSERT_EQ(packet->GetAckStatus(&status), NS_OK);
  ASSERT_EQ(packet->GetAckMessage(message), NS_OK);
  EXPECT_EQ(reliability, 1u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(ackID, 0u);
  EXPECT_FALSE(isAck);
  EXPECT_FALSE(isSent);
  EXPECT_EQ(status, NS_OK);
  EXPECT_TRUE(message.IsEmpty());
  packet->MarkSent();
  packet->GetIsSent(&isSent);
  EXPECT_TRUE(isSent);
}

TEST_F(XmlPacket, AnswersTheBagAndDocumentIdentifiersWithOneTable) {
  nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
  const nsIID kIds[] = {OV_IPROPERTYBAG_IID, OV_IMUTABLEPROPERTYBAG_IID, OV_IXMLDOCUMENT_IID,
                        OV_IXMLDOCUMENTOPERATIONS_IID, OV_IXMLPACKET_IID};
  // Getting the same address for the five identifiers means that one pointer serves as each of
  // these interfaces without adjustment. A second base class with its own table would give a
  // different address for some of them.
  for (const nsIID& id : kIds) {
    void* p = nullptr;
    ASSERT_EQ(packet->QueryInterface(id, &p), NS_OK);
    EXPECT_EQ(p, static_cast<void*>(packet.get()));
    // QueryInterface hands back an added reference in a raw pointer, so it is given back by hand
    // in each round.
    packet->Release();
  }
  // The document's own schema bag identifier is not the packet's.
  void* p = nullptr;
  EXPECT_EQ(packet->QueryInterface(OV_ISCHEMAPROPERTYBAG_IID, &p), NS_NOINTERFACE);
}

// One row of setter input and the exact text expected after WriteAckHeader. mMessage is unescaped,
// while mWire holds the escaped form and the line end that Wire gives.
struct HeaderCase {
  const char* mName;
  bool mAck;
  PRUint32 mReliability;
  nsresult mStatus;
  const char* mMessage;
  const char* mWire;
};

// An ordinary packet writes its level and ID but neither status nor message, even when both are
// set. An acknowledgement leaves the level out and at level 3 adds the status, with NS_OK written
// as 0 and an empty message omitted. Statuses go out as unsigned decimal: OV_ERROR_UNKNOWN_PACKET,
// 0x86680001, becomes 2254962689.
TEST_F(XmlPacket, WriteAckHeaderWritesWhatTheLevelAsks) {
  const HeaderCase kCases[] = {
      {"packet at 3: no status", false, 3, NS_ERROR_FAILURE, "m",
       "<m xmlns=\"urn:t\"><ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>7</AcknowledgeID></m>\n"},
      {"packet at 2", false, 2, NS_OK, "",
       "<m xmlns=\"urn:t\"><ReliabilityLevel>2</ReliabilityLevel><AcknowledgeID>7</AcknowledgeID></m>\n"},
      {"ack of 2: only the id", true, 2, NS_ERROR_FAILURE, "m",
       "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>7</AcknowledgeID></ack>\n"},
      {"ack of 3: status 0 written", true, 3, NS_OK, "",
       "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>7</AcknowledgeID><AcknowledgeStatus>0</AcknowledgeStatus></ack>\n"},
      {"ack of 3 with message", true, 3, OV_ERROR_UNKNOWN_PACKET, "no <one>",
       "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>7</AcknowledgeID><AcknowledgeStatus>2254962689</AcknowledgeStatus>"
       "<AcknowledgeMessage>no &lt;one&gt;</AcknowledgeMessage></ack>\n"},
  };
  for (const HeaderCase& c : kCases) {
    nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
    // Each packet is built as m in urn:t, so in the acknowledgement rows the expected root
    // element, ack in its own namespace, follows from this flag.
    packet->SetIsAcknowledge(c.mAck);
    packet->SetSendReliability(c.mReliability);
    packet->SetAckID(7);
    packet->SetAckStatus(c.mStatus);
    packet->SetAckMessage(nsCString(c.mMessage));
    ASSERT_EQ(packet->WriteAckHeader(), NS_OK) << c.mName;
    EXPECT_EQ(Wire(packet), c.mWire) << c.mName;
  }
}

// The text to parse and the field values expected afterwards. mRead comes last and defaults to
// NS_OK, so that rows for a successful read can leave it out.
struct ReadCase {
  const char* mName;
  const char* mText;
  bool mAck;
  PRUint32 mAckID;
  PRUint32 mReliability;
  nsresult mStatus;
  const char* mMessage;
  nsresult mRead = NS_OK;
};

// The root's name and namespace together decide whether a packet is an acknowledgement: ack in
// urn:other is read as an ordinary packet, so its status is ignored. An ID may use the full
// unsigned range, so 4294967295 is taken and 4294967296 refused. A failed read is all or nothing:
// in the last row the ID 3 is well formed, but the hexadecimal status fails the read, and both the
// ID and the acknowledgement flag keep their defaults.
TEST_F(XmlPacket, ReadAckHeaderTakesWhatIsThereAndLeavesTheRest) {
  const ReadCase kCases[] = {
      {"no header", "<m xmlns=\"urn:t\"><p>1</p></m>", false, 0, 1, NS_OK, ""},
      {"packet at 3", "<m xmlns=\"urn:t\"><ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>9</AcknowledgeID></m>",
       false, 9, 3, NS_OK, ""},
      {"status on a packet is not read",
       "<m xmlns=\"urn:t\"><AcknowledgeID>4</AcknowledgeID><AcknowledgeStatus>5</AcknowledgeStatus>"
       "<AcknowledgeMessage>x</AcknowledgeMessage></m>",
       false, 4, 1, NS_OK, ""},
      {"ack of 3",
       "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>4294967295</AcknowledgeID>"
       "<AcknowledgeStatus>2254962689</AcknowledgeStatus><AcknowledgeMessage>bad</AcknowledgeMessage></ack>",
       true, 0xFFFFFFFFu, 1, OV_ERROR_UNKNOWN_PACKET, "bad"},
      {"ack in another namespace", "<ack xmlns=\"urn:other\"><AcknowledgeID>2</AcknowledgeID><AcknowledgeStatus>5</AcknowledgeStatus></ack>",
       false, 2, 1, NS_OK, ""},
      // A number that does not read fails the header and leaves the fields.
      {"values that do not read leave the fields",
       "<m xmlns=\"urn:t\"><ReliabilityLevel>three</ReliabilityLevel><AcknowledgeID>-1</AcknowledgeID></m>", false, 0,
       1, NS_OK, "", NS_ERROR_ILLEGAL_VALUE},
      {"too large a number", "<m xmlns=\"urn:t\"><AcknowledgeID>4294967296</AcknowledgeID></m>", false, 0, 1, NS_OK, "",
       NS_ERROR_ILLEGAL_VALUE},
      {"a status in hex on an ack", "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>3</AcknowledgeID>"
       "<AcknowledgeStatus>0x80004005</AcknowledgeStatus></ack>", false, 0, 1, NS_OK, "", NS_ERROR_ILLEGAL_VALUE},
  };
  for (const ReadCase& c : kCases) {
    nsCOMPtr<ovIXmlPacket> packet = xmltest::Create<ovIXmlPacket>(OV_XMLPACKET_CONTRACTID);
    ASSERT_EQ(packet->ParseString(nsCString(c.mText)), NS_OK) << c.mName;
    ASSERT_EQ(packet->ReadAckHeader(), c.mRead) << c.mName;
    PRBool isAck = PR_FALSE;
    PRUint32 ackID = 0, reliability = 0;
    nsresult status = NS_OK;
    nsCString message;
    packet->GetIsAcknowledge(&isAck);
    packet->GetAckID(&ackID);
    packet->GetSendReliability(&reliability);
    packet->GetAckStatus(&status);
    packet->GetAckMessage(message);
    EXPECT_EQ(bool(isAck), c.mAck) << c.mName;
    EXPECT_EQ(ackID, c.mAckID) << c.mName;
    EXPECT_EQ(reliability, c.mReliability) << c.mName;
    EXPECT_EQ(status, c.mStatus) << c.mName;
    EXPECT_EQ(message.Storage(), c.mMessage) << c.mName;
  }
}

// The status and message differ from the defaults, so they can come just from the parsed text. The
// level is not compared, because an acknowledgement does not write it.
TEST_F(XmlPacket, AHeaderWrittenReadsBackOnTheOtherSide) {
  nsCOMPtr<ovIXmlPacket> sent = NewPacket("urn:t", "m");
  sent->SetIsAcknowledge(PR_TRUE);
  sent->SetSendReliability(3);
  sent->SetAckID(12);
  sent->SetAckStatus(NS_ERROR_ABORT);
  // The bytes C3 A9 are one UTF-8 character and the ampersand has to be escaped on the wire, so
  // both encoding and escaping must survive the trip.
  sent->SetAckMessage(nsCString("r\xC3\xA9sultat & co"));
  ASSERT_EQ(sent->WriteAckHeader(), NS_OK);
  nsCOMPtr<ovIXmlPacket> received = xmltest::Create<ovIXmlPacket>(OV_XMLPACKET_CONTRACTID);
  ASSERT_EQ(received->ParseString(nsCString(Wire(sent))), NS_OK);
  ASSERT_EQ(received->ReadAckHeader(), NS_OK);
  PRBool isAck = PR_FALSE;
  PRUint32 ackID = 0;
  nsresult status = NS_OK;
  nsCString message;
  received->GetIsAcknowledge(&isAck);
  received->GetAckID(&ackID);
  received->GetAckStatus(&status);
  received->GetAckMessage(message);
  EXPECT_TRUE(isAck);
  EXPECT_EQ(ackID, 12u);
  EXPECT_EQ(status, NS_ERROR_ABORT);
  EXPECT_EQ(message.Storage(), "r\xC3\xA9sultat & co");
}

// The ID and message of the acknowledgement come from the packet being answered, the status from
// the argument: NS_ERROR_FAILURE, 0x80004005, is written as 2147500037. At levels 0 and 1 nothing
// is sent and the call still returns NS_OK, so success does not mean that something went out.
TEST_F(XmlPacket, CreateAckPacketSendsOneAcknowledgementFromLevelTwo) {
  struct Case {
    PRUint32 mLevel;
    const char* mWire;  // empty: nothing sent
  } kCases[] = {
      {0, ""},
      {1, ""},
      {2, "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>5</AcknowledgeID></ack>\n"},
      {3,
       "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>5</AcknowledgeID><AcknowledgeStatus>2147500037</AcknowledgeStatus>"
       "<AcknowledgeMessage>why</AcknowledgeMessage></ack>\n"},
  };
  for (const Case& c : kCases) {
    nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
    nsCOMPtr<RecordingSender> sender = new RecordingSender();
    packet->SetSendReliability(c.mLevel);
    packet->SetAckID(5);
    packet->SetAckMessage(nsCString("why"));
    packet->SetAckSession(sender);
    ASSERT_EQ(packet->CreateAckPacket(NS_ERROR_FAILURE), NS_OK) << c.mLevel;
    auto sent = sender->Taken();
    if (!*c.mWire) {
      EXPECT_TRUE(sent.empty()) << c.mLevel;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.mLevel;
    // The acknowledgement itself goes out at level 0 without a listener. Level 0 asks for no
    // answer, as the first row shows, so two sides cannot keep acknowledging each other's
    // acknowledgements.
    EXPECT_EQ(sent[0].mReliability, 0u);
    EXPECT_FALSE(sent[0].mHadListener);
    EXPECT_EQ(Wire(sent[0].mPacket), c.mWire) << c.mLevel;
    PRBool isAck = PR_FALSE;
    sent[0].mPacket->GetIsAcknowledge(&isAck);
    EXPECT_TRUE(isAck);
  }
}

// Level 3 is set because an acknowledgement is due there. A missing session gives
// NS_ERROR_FAILURE, whereas the sender's own error is passed through unchanged.
TEST_F(XmlPacket, CreateAckPacketFailsWithoutAnAckSessionOrWhenTheSendFails) {
  nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
  packet->SetSendReliability(3);
  EXPECT_EQ(packet->CreateAckPacket(NS_OK), NS_ERROR_FAILURE);
  nsCOMPtr<RecordingSender> sender = new RecordingSender();
  sender->mResult = NS_ERROR_NOT_CONNECTED;
  packet->SetAckSession(sender);
  EXPECT_EQ(packet->CreateAckPacket(NS_OK), NS_ERROR_NOT_CONNECTED);
}

TEST_F(XmlPacket, CloneCarriesTheStateButNotCargoMessageOrSent) {
  nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
  ASSERT_EQ(packet->SetProperty(nsCString("p"), xmltest::Text("v")), NS_OK);
  nsCOMPtr<RecordingSender> sender = new RecordingSender();
  nsCOMPtr<nsISupports> context = new RecordingSender();
  packet->SetAckSession(sender);
  packet->SetContext(context);
  packet->SetCargo(sender);
  packet->SetAckMessage(nsCString("msg"));
  // The value has a bit above the low sixteen, so flags cut to 16 bits would come back as 3 and
  // fail.
  packet->SetFlags(0x10003);
  packet->SetAckID(44);
  packet->SetAckStatus(NS_ERROR_ABORT);
  packet->SetIsAcknowledge(PR_TRUE);
  packet->SetSendReliability(3);
  packet->MarkSent();
  nsCOMPtr<ovIXmlPacket> copy;
  ASSERT_EQ(packet->Clone(getter_AddRefs(copy)), NS_OK);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), packet.get());
  EXPECT_EQ(Wire(copy), "<m xmlns=\"urn:t\"><p>v</p></m>\n");
  nsCOMPtr<ovIPacketSender> ackSession;
  nsCOMPtr<nsISupports> gotContext, cargo;
  PRUint32 flags = 0, ackID = 0, reliability = 0;
  nsresult status = NS_OK;
  // PR_TRUE and the text in message are wrong on purpose: the copy's getters must overwrite them
  // with false and empty.
  PRBool isAck = PR_FALSE, isSent = PR_TRUE;
  nsCString message("x");
  copy->GetAckSession(getter_AddRefs(ackSession));
  copy->GetContext(getter_AddRefs(gotContext));
  copy->GetFlags(&flags);
  copy->GetAckID(&ackID);
  copy->GetSendReliability(&reliability);
  copy->GetAckStatus(&status);
  copy->GetIsAcknowledge(&isAck);
  copy->GetIsSent(&isSent);
  copy->GetAckMessage(message);
  EXPECT_EQ(ackSession.get(), static_cast<ovIPacketSender*>(sender.get()));
  EXPECT_EQ(gotContext.get(), context.get());
  EXPECT_EQ(flags, 0x10003u);
  EXPECT_EQ(ackID, 44u);
  EXPECT_EQ(reliability, 3u);
  EXPECT_EQ(status, NS_ERROR_ABORT);
  EXPECT_TRUE(isAck);
  EXPECT_FALSE(isSent);
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_EQ(copy->GetCargo(getter_AddRefs(cargo)), NS_ERROR_NOT_AVAILABLE);
  // The copy's document is its own: changing it leaves the original alone.
  ASSERT_EQ(copy->SetProperty(nsCString("p"), xmltest::Text("w")), NS_OK);
  // With a shared document the original would read w here.
  EXPECT_EQ(xmltest::TextOf(packet, "p"), "v");
  EXPECT_EQ(packet->Clone(nullptr), NS_ERROR_INVALID_ARG);
}

// The level and ID are the two elements taken out; the status and message stay in the document
// next to the payload, in their original order.
TEST_F(XmlPacket, RemoveAckHeaderLeavesStatusAndMessage) {
  nsCOMPtr<ovIXmlPacket> packet = xmltest::Create<ovIXmlPacket>(OV_XMLPACKET_CONTRACTID);
  ASSERT_EQ(packet->ParseString(nsCString(
                "<m xmlns=\"urn:t\"><ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>1</AcknowledgeID>"
                "<AcknowledgeStatus>0</AcknowledgeStatus><AcknowledgeMessage>k</AcknowledgeMessage><p>v</p></m>")),
            NS_OK);
  ASSERT_EQ(packet->RemoveAckHeader(), NS_OK);
  EXPECT_EQ(Wire(packet),
            "<m xmlns=\"urn:t\"><AcknowledgeStatus>0</AcknowledgeStatus><AcknowledgeMessage>k</AcknowledgeMessage>"
            "<p>v</p></m>\n");
  EXPECT_EQ(packet->RemoveAckHeader(), NS_OK) << "a second removal finds nothing and still succeeds";
}

// Two conventions meet here, and callers may depend on either. For a null result pointer,
// GetTimerContext and GetCargo return NS_ERROR_NULL_POINTER and the others NS_ERROR_INVALID_ARG.
// For a value that was not set, context and cargo report NS_ERROR_NOT_AVAILABLE, while callback,
// session and timer succeed with a null pointer.
TEST_F(XmlPacket, GettersRefuseNullAndReportWhatIsNotStored) {
  nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:t", "m");
  EXPECT_EQ(packet->GetSendCallback(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetAckSession(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetSendReliability(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetFlags(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetAckID(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetAckStatus(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetIsAcknowledge(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetContext(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(packet->GetTimerContext(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(packet->GetCargo(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsISupports> any;
  EXPECT_EQ(packet->GetContext(getter_AddRefs(any)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(packet->GetCargo(getter_AddRefs(any)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIPacketStatusListener> callback;
  nsCOMPtr<ovIPacketSender> session;
  nsCOMPtr<ovITimerHandle> timer;
  EXPECT_EQ(packet->GetSendCallback(getter_AddRefs(callback)), NS_OK);
  EXPECT_EQ(packet->GetAckSession(getter_AddRefs(session)), NS_OK);
  EXPECT_EQ(packet->GetTimerContext(getter_AddRefs(timer)), NS_OK);
  EXPECT_FALSE(callback || session || timer);
  // A setter given null clears.
  nsCOMPtr<RecordingSender> sender = new RecordingSender();
  packet->SetCargo(sender);
  packet->SetCargo(nullptr);
  EXPECT_EQ(packet->GetCargo(getter_AddRefs(any)), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
