// Wire packets and block requests: the type read in place from the id
// byte, the buffer of exactly the frame's size, one initialisation only,
// requests compared by value.
#include <gtest/gtest.h>

#include <string>

#include "BTTestSupport.h"
#include "bittorrent/src/ovBTDataRequest.h"
#include "bittorrent/src/ovBTPeerConnectionPacket.h"
#include "nsError.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"

namespace {

// aSize is the whole frame with its 4 length bytes, so a keep-alive is 4 and a message with one id
// byte is 5.
nsRefPtr<ovBTPeerConnectionPacket> Receiving(PRUint32 aSize) {
  nsRefPtr<ovBTPeerConnectionPacket> packet = new ovBTPeerConnectionPacket();
  EXPECT_EQ(packet->InitForReceive(aSize), NS_OK);
  return packet;
}

// Returns how many bytes the packet took, which may be fewer than offered. Repeated calls append,
// so a frame can arrive in parts.
PRUint32 Put(ovBTPeerConnectionPacket* aPacket, const std::string& aBytes) {
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(aPacket->GetOutputStream(getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  EXPECT_EQ(out->Write(aBytes.data(), aBytes.size(), &written), NS_OK);
  return written;
}

// Builds a frame with a big-endian length that counts the id and the payload but not itself.
// Frame(4, 5) is 00 00 00 05, then 04, then four 'x', 9 bytes in all. aLength must be at least 1,
// since with 0 the resize cuts the id off again.
std::string Frame(PRUint8 aId, PRUint32 aLength) {
  std::string f;
  f.push_back(char(aLength >> 24));
  f.push_back(char(aLength >> 16));
  f.push_back(char(aLength >> 8));
  f.push_back(char(aLength));
  f.push_back(char(aId));
  f.resize(4 + aLength, 'x');
  return f;
}

TEST(BTPeerConnectionPacket, KeepAliveIsKnownFromItsSizeAlone) {
  auto packet = Receiving(4);
  PRInt32 type = 0;
  // No byte has been written yet; a size of 4 leaves no place for an id, which settles the type.
  ASSERT_EQ(packet->GetPacketType(&type), NS_OK);
  EXPECT_EQ(type, ovIBTPeerConnectionPacket::TYPE_KEEPALIVE);
}

TEST(BTPeerConnectionPacket, TypeWaitsForTheIdByteAndIsKept) {
  auto packet = Receiving(9);
  PRInt32 type = -1;
  std::string frame = Frame(4, 5);
  ASSERT_EQ(Put(packet, frame.substr(0, 4)), 4u);
  // Only the length is there, so the type is not known yet. The error is not final: the same
  // question succeeds once the id byte has come.
  EXPECT_EQ(packet->GetPacketType(&type), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(Put(packet, frame.substr(4)), 5u);
  ASSERT_EQ(packet->GetPacketType(&type), NS_OK);
  EXPECT_EQ(type, 4);
  // Nothing was consumed by looking: the whole frame reads back.
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(packet->GetInputStream(getter_AddRefs(in)), NS_OK);
  char buf[16];
  PRUint32 read = 0;
  ASSERT_EQ(in->Read(buf, sizeof buf, &read), NS_OK);
  EXPECT_EQ(std::string(buf, read), frame);
  // Read the type first: once the stream is out, it is not told.
  EXPECT_EQ(packet->GetPacketType(&type), NS_ERROR_NOT_AVAILABLE);
  // An empty buffer gives 0 bytes at once.
  ASSERT_EQ(in->Read(buf, 4, &read), NS_OK);
  EXPECT_EQ(read, 0u);
}

TEST(BTPeerConnectionPacket, OnlyTheWireIdsAreTypes) {
  struct Case {
    PRUint8 id;
    bool accepted;
  };
  // The accepted ids are 0 to 8 and 253. The neighbours 9, 252 and 254 are listed to pin the edges
  // of both ranges.
  const Case cases[] = {{0, true},    {1, true},    {2, true},    {3, true},    {4, true},
                        {5, true},    {6, true},    {7, true},    {8, true},    {9, false},
                        {20, false},  {100, false}, {252, false}, {253, true},  {254, false},
                        {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.id));
    auto packet = Receiving(6);
    Put(packet, Frame(c.id, 2));
    // Asks twice because an accepted type is kept after the first look; a refused id must be
    // refused again and not come back as a kept value.
    for (int ask = 0; ask < 2; ++ask) {
      PRInt32 type = -1;
      nsresult rv = packet->GetPacketType(&type);
      if (c.accepted) {
        ASSERT_EQ(rv, NS_OK);
        EXPECT_EQ(type, c.id);
      } else {
        EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
      }
    }
  }
}

TEST(BTPeerConnectionPacket, BufferHoldsExactlyTheFrame) {
  auto packet = Receiving(17);
  std::string frame = Frame(6, 13);
  // Offers 17 + 4 bytes to a frame of 4 + 13. The write succeeds but takes 17, so bytes of a
  // following message cannot slip into this packet.
  EXPECT_EQ(Put(packet, frame + "more"), 17u);
  PRUint32 size = 0;
  ASSERT_EQ(packet->GetPacketSize(&size), NS_OK);
  EXPECT_EQ(size, 17u);
}

TEST(BTPeerConnectionPacket, RefusesASecondInitialisationAndBadArguments) {
  auto packet = Receiving(9);
  EXPECT_EQ(packet->InitForReceive(100), NS_ERROR_UNEXPECTED);
  nsRefPtr<ovBTDataRequest> closure = new ovBTDataRequest();
  // The pointer value 1 is merely non-null and must never be followed. It keeps a missing
  // connection from being the ground for refusal, so that the earlier initialisation is.
  EXPECT_EQ(packet->InitForSend(100, reinterpret_cast<ovBTPeerConnection*>(1), nullptr, closure),
            NS_ERROR_UNEXPECTED);
  PRUint32 size = 0;
  ASSERT_EQ(packet->GetPacketSize(&size), NS_OK);
  // Both refused calls must leave the first size untouched.
  EXPECT_EQ(size, 9u);
  nsCOMPtr<nsISupports> got;
  EXPECT_EQ(packet->GetClosure(getter_AddRefs(got)), NS_ERROR_UNEXPECTED);

  nsRefPtr<ovBTPeerConnectionPacket> fresh = new ovBTPeerConnectionPacket();
  PRInt32 type = 0;
  EXPECT_EQ(fresh->GetPacketType(&type), NS_ERROR_NOT_INITIALIZED);
  // A packet to be sent needs its connection; null is refused, and the packet stays uninitialised.
  EXPECT_EQ(fresh->InitForSend(9, nullptr, nullptr, nullptr), NS_ERROR_INVALID_ARG);
  // The null result pointer is reported ahead of the missing initialisation, which the call two
  // lines up shows on the same packet.
  EXPECT_EQ(fresh->GetPacketType(nullptr), NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBTPeerConnectionPacket> tiny = Receiving(3);
  // Three bytes are less than a length prefix. Initialising with them is accepted; asking for the
  // type is what fails.
  EXPECT_EQ(tiny->GetPacketType(&type), NS_ERROR_UNEXPECTED);
}

// The action is a plain function pointer with no room for context, so what it saw is kept in
// statics. It returns an error on purpose, to show that NotifySent passes the action's result on.
struct SentRecord {
  static int calls;
  static ovBTPeerConnection* connection;
  static nsresult Action(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket*) {
    ++calls;
    connection = aConnection;
    return NS_ERROR_ABORT;
  }
};
int SentRecord::calls = 0;
ovBTPeerConnection* SentRecord::connection = nullptr;

TEST(BTPeerConnectionPacket, SentActionRunsWithItsConnectionAndClosureIsKept) {
  // A made-up address that is only compared, never followed.
  auto* owner = reinterpret_cast<ovBTPeerConnection*>(0x1000);
  nsCOMPtr<ovIBTDataRequest> request;
  ASSERT_EQ(ovBTDataRequest::Create(1, 2, 3, getter_AddRefs(request)), NS_OK);
  nsRefPtr<ovBTPeerConnectionPacket> packet = new ovBTPeerConnectionPacket();
  ASSERT_EQ(packet->InitForSend(16, owner, &SentRecord::Action, request), NS_OK);
  // Statics outlive a single test run, so the count is reset before it is relied on.
  SentRecord::calls = 0;
  EXPECT_EQ(packet->NotifySent(), NS_ERROR_ABORT);
  EXPECT_EQ(SentRecord::calls, 1);
  EXPECT_EQ(SentRecord::connection, owner);
  nsCOMPtr<nsISupports> got;
  ASSERT_EQ(packet->GetClosure(getter_AddRefs(got)), NS_OK);
  // Identity is compared through nsISupports, because pointers to two interfaces of one object may
  // differ in value.
  nsCOMPtr<nsISupports> same = do_QueryInterface(request);
  EXPECT_EQ(got, same);
  // Without an action, being sent is success.
  EXPECT_EQ(Receiving(4)->NotifySent(), NS_OK);
}

TEST(BTDataRequest, ComparedByValueAndSetOnce) {
  nsRefPtr<ovBTDataRequest> a = new ovBTDataRequest();
  nsRefPtr<ovBTDataRequest> b = new ovBTDataRequest();
  PRBool equal = PR_FALSE;
  PRUint32 v = 0;
  EXPECT_EQ(a->Equals(b, &equal), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(a->GetIndex(&v), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(a->Init(3, 16384, 16384), NS_OK);
  EXPECT_EQ(a->Equals(b, &equal), NS_ERROR_NOT_INITIALIZED);  // the other one is read and fails
  // A second Init is refused and changes nothing; the values read next are still those of the
  // first.
  EXPECT_EQ(a->Init(4, 0, 1), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(a->GetIndex(&v), NS_OK);
  EXPECT_EQ(v, 3u);
  ASSERT_EQ(a->GetLength(&v), NS_OK);
  EXPECT_EQ(v, 16384u);
  struct Case {
    PRUint32 index, offset, length;
    bool equal;
  };
  // Each unequal row differs from (3, 16384, 16384) in one field, the last by a single byte of
  // length, so each field is shown to take part.
  const Case cases[] = {{3, 16384, 16384, true}, {2, 16384, 16384, false}, {3, 0, 16384, false},
                        {3, 16384, 16383, false}};
  for (const Case& c : cases) {
    nsCOMPtr<ovIBTDataRequest> other;
    ASSERT_EQ(ovBTDataRequest::Create(c.index, c.offset, c.length, getter_AddRefs(other)), NS_OK);
    ASSERT_EQ(a->Equals(other, &equal), NS_OK);
    EXPECT_EQ(bool(equal), c.equal) << c.index << " " << c.offset << " " << c.length;
  }
  EXPECT_EQ(a->Equals(nullptr, &equal), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(a->Equals(a, nullptr), NS_ERROR_INVALID_ARG);
}

}  // namespace
