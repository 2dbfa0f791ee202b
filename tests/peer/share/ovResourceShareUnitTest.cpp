// Share units over a real store, with a stand-in packet channel whose
// acknowledgements the test gives, and a stand-in source service: the
// packet window, the order of packets, the source packet after each File,
// a refusing recipient, and what the packets carry.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "ShareStoreSupport.h"
#include "ShareUnitDoubles.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundProcessControl.h"
#include "ovIPacketChannelService.h"
#include "ovIResourceShareService.h"
#include "ovISourceService.h"
#include "ovIXmlChildList.h"
#include "ovModuleTestSupport.h"
#include "peer/share/ovResourceShareUnit.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace sharetest;

// GoogleTest takes ownership of a registered environment and calls its TearDown after the last
// suite, so the store stays open across suites and the pointer kept below must not be deleted.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { PeerStore::Release(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

const auto kDeadline = std::chrono::seconds(60);

const char kBob[] = "ovelandi:21";

// The doubles and the contact are shared by the suite, while mJournal belongs to the fixture
// object and is therefore new for each test. The unit works off the test's thread, so a test waits
// with WaitFor and takes mJournal.mutex to read several fields together.
class ResourceShareUnitTest : public ::testing::Test {
 protected:
  // The store has to be open before StoreContact writes to it, and the doubles have to be
  // registered before StartUnit creates a service that may look them up. A fatal assertion here
  // returns early and leaves sBob null.
  static void SetUpTestSuite() {
    PeerStore::Open();
    sChannels = new FakeChannelService();
    sSources = new FakeSourceService();
    ASSERT_EQ(restest::RegisterDouble(OV_PACKETCHANNELSERVICE_CONTRACTID,
                                      static_cast<ovIPacketChannelService*>(sChannels.get())),
              NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_SOURCESERVICE_CONTRACTID, static_cast<ovISourceService*>(sSources.get())),
              NS_OK);
    sBob = StoreContact(kBob, "bob@users.test", "established");
  }
  // sBob is a resource of the store, so it is let go here, before StoreRelease closes the store at
  // the end of the program.
  static void TearDownTestSuite() {
    sBob = nullptr;
    sChannels = nullptr;
    sSources = nullptr;
  }
  // The doubles outlive a single test but the journal does not. They must point at the current
  // journal before StartUnit, or packets would be recorded in one that is gone.
  void SetUp() override {
    sChannels->mJournal = &mJournal;
    sSources->mJournal = &mJournal;
  }

  static nsCOMPtr<ovIResource> StoreFile(const char* aName) {
    nsCOMPtr<ovIResource> file = PeerStore::Make("File");
    EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
    EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    return file;
  }
  // A share record: a Message whose Attachments hold the files.
  static nsCOMPtr<ovIResource> StoreMessage(const std::vector<nsCOMPtr<ovIResource>>& aFiles) {
    nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
    EXPECT_EQ(message->SetProperty(nsCString("Subject"), nsCString("holiday")), NS_OK);
    EXPECT_EQ(PeerStore::Source()->Persist(message), NS_OK);
    nsCOMPtr<ovIResource> attachments;
    EXPECT_EQ(message->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
              NS_OK);
    // The order of aFiles becomes the order of the Item values, and the window test expects the
    // packets in that same order. Files are attached by id, so the unit has to look them up in the
    // store.
    for (const auto& file : aFiles) {
      nsCString id;
      file->GetId(id);
      EXPECT_EQ(PeerStore::Source()->AddValue(attachments, nsCString("Item"), id), NS_OK);
    }
    // The sharer's own state, which must never leave the machine.
    nsCOMPtr<ovIResource> metadata;
    EXPECT_EQ(message->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    EXPECT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("RemainingUris"), nsCString("/home/alice/secret")),
              NS_OK);
    EXPECT_EQ(metadata->SetProperty(nsCString("Progress"), nsCString("Share")), NS_OK);
    return message;
  }

  // Returns null when the service gave no unit. The checks are EXPECT rather than ASSERT because a
  // fatal GoogleTest assertion can't be used in a function that returns a value.
  nsCOMPtr<ovIBackgroundProcessControl> StartUnit(ovIResource* aResource) {
    nsresult rv;
    nsCOMPtr<ovIResourceShareService> service = do_CreateInstance(OV_RESOURCESHARESERVICE_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    nsCOMPtr<ovIBackgroundProcessControl> unit;
    EXPECT_EQ(service->ShareWithPeer(sBob, aResource, getter_AddRefs(unit)), NS_OK);
    if (!unit) return unit;
    mSink = new Sink(&mJournal);
    // The sink goes on before Start: once the unit runs, progress or even the end could come
    // before a sink added later.
    EXPECT_EQ(unit->AddProgressSink(mSink), NS_OK);
    EXPECT_EQ(unit->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
    return unit;
  }

  // Acknowledges the oldest packet not yet acknowledged.
  void Ack(nsresult aStatus) {
    nsCOMPtr<ovIXmlPacket> packet;
    nsCOMPtr<ovIPacketStatusListener> listener;
    {
      // The lock covers the bookkeeping and is released before OnPacketStatus. A std::mutex is not
      // recursive, so a double that records into the journal during that callback, on this same
      // thread, would otherwise deadlock.
      std::lock_guard<std::mutex> lock(mJournal.mutex);
      ASSERT_LT(mJournal.acked, mJournal.packets.size());
      packet = mJournal.packets[mJournal.acked];
      listener = mJournal.listeners[mJournal.acked];
      ++mJournal.acked;
      // Written before the listener is told, so that "ack X" stands ahead of whatever the unit
      // sends in answer, such as "source X". The order check in the first test depends on it.
      mJournal.events.push_back("ack " + IdOfPacket(packet));
    }
    ASSERT_TRUE(listener);
    listener->OnPacketStatus(nullptr, packet, aStatus);
  }

  static std::string Id(ovIResource* aResource) {
    nsCString id;
    aResource->GetId(id);
    return id.get();
  }

  static inline nsCOMPtr<FakeChannelService> sChannels;
  static inline nsCOMPtr<FakeSourceService> sSources;
  static inline nsCOMPtr<ovIResource> sBob;
  Journal mJournal;
  nsCOMPtr<Sink> mSink;
};

TEST_F(ResourceShareUnitTest, SevenResourcesNeverMoreThanFiveUnacknowledged) {
  std::vector<nsCOMPtr<ovIResource>> files;
  for (int i = 1; i <= 6; ++i) files.push_back(StoreFile(("file" + std::to_string(i)).c_str()));
  nsCOMPtr<ovIResource> message = StoreMessage(files);
  // The expected packet order: the message that holds the attachments first, then its six files as
  // attached, seven in all.
  std::vector<std::string> order{Id(message)};
  for (const auto& file : files) order.push_back(Id(file));

  nsCOMPtr<ovIBackgroundProcessControl> unit = StartUnit(message);
  ASSERT_TRUE(unit);
  // The window fills before anything is acknowledged.
  ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.packets.size() == 5; }));
  for (size_t acked = 1; acked <= order.size(); ++acked) {
    Ack(NS_OK);
    // With seven resources and a window of five, one acknowledgement allows 6 packets and two
    // allow 7. From the third on, min(7, acked + 5) stays at 7 because nothing is left to send.
    const size_t expected = std::min(order.size(), acked + 5);
    // The second condition lets the wait return if the unit ends early. The packet count is
    // compared again below, so an early end still fails the test.
    ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.packets.size() == expected || mJournal.finished; }))
        << "after ack " << acked;
  }
  // Waits for both flags, so the test does not depend on whether the end is reported before or
  // after the channel is closed.
  ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.finished && mJournal.closed; }));
  // Held to the end of the test. Ack takes the same mutex, so it can't be called below this line.
  std::lock_guard<std::mutex> lock(mJournal.mutex);
  EXPECT_EQ(mJournal.finishResult, NS_OK);
  // COM identity: two interface pointers belong to the same object when their nsISupports pointers
  // are equal. The item reported at the end is the contact, not the shared message.
  EXPECT_EQ(mJournal.finishItem, nsCOMPtr<nsISupports>(do_QueryInterface(sBob)));
  // An exact comparison: a larger value means the window was overrun, a smaller one that it was
  // never filled.
  EXPECT_EQ(mJournal.maxOutstanding, 5u);
  EXPECT_EQ(mJournal.closeResult, NS_OK);
  EXPECT_EQ(sChannels->mOpenedFor, "bob@users.test");
  EXPECT_EQ(mJournal.calls, (std::vector<std::string>{OV_RESOURCESHARE_NAMESPACE, OV_SOURCE_EXCHANGE_NAMESPACE}));
  ASSERT_EQ(mJournal.packets.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(IdOfPacket(mJournal.packets[i]), order[i]);
    EXPECT_EQ(mJournal.reliabilities[i], 0x10003u);
  }
  // A source packet follows each File's acknowledgement, none the Message's.
  std::vector<std::string> afterAcks;
  // rfind with position 0 is a prefix test. Progress events are left out here and counted
  // separately below, so their place among the others is not fixed.
  for (const std::string& event : mJournal.events)
    if (event.rfind("ack ", 0) == 0 || event.rfind("source", 0) == 0) afterAcks.push_back(event);
  // The list becomes ack message, ack file1, source file1, ack file2 and so on, 13 entries. From
  // the third acknowledgement on, the wait in the loop returns at once, so this order is
  // dependable only if the source packet is recorded before OnPacketStatus returns.
  std::vector<std::string> expected{"ack " + order[0]};
  for (size_t i = 1; i < order.size(); ++i) {
    expected.push_back("ack " + order[i]);
    expected.push_back("source " + order[i]);
  }
  EXPECT_EQ(afterAcks, expected);
  // Every acknowledged resource was reported once.
  size_t progress = 0;
  for (const std::string& event : mJournal.events) progress += event.rfind("progress ", 0) == 0;
  EXPECT_EQ(progress, order.size());
  // The sharer's metadata records the recipient; files are published.
  EXPECT_EQ(MetadataValues(message, "Share"), std::vector<std::string>{kBob});
  // Comparing with a one-element vector also catches a recipient recorded twice, for instance once
  // on sending and again on acknowledgement.
  for (const auto& file : files) {
    EXPECT_EQ(MetadataValues(file, "Share"), std::vector<std::string>{kBob});
    EXPECT_EQ(MetadataProperty(file, "IsPublished"), "1");
  }
}

TEST_F(ResourceShareUnitTest, TheSharersMetadataNeverLeavesTheMachine) {
  nsCOMPtr<ovIResource> file = StoreFile("report.pdf");
  nsCOMPtr<ovIResource> message = StoreMessage({file});
  nsCOMPtr<ovIBackgroundProcessControl> unit = StartUnit(message);
  // One message and one file fit in the window, so both packets arrive without an acknowledgement.
  ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.packets.size() == 2; }));
  for (size_t i = 0; i < 2; ++i) {
    nsCOMPtr<ovIXmlPacket> packet;
    {
      std::lock_guard<std::mutex> lock(mJournal.mutex);
      packet = mJournal.packets[i];
    }
    nsCString text;
    ASSERT_EQ(packet->ToString(text), NS_OK);
    const std::string xml = text.get();
    SCOPED_TRACE(xml);
    EXPECT_NE(xml.find("ShareResource"), std::string::npos);
    // The first packet is known by the message's subject, the second by the file's name. This
    // shows that the packets carry real content, without which the searches below would pass on
    // empty text.
    EXPECT_NE(xml.find(i == 0 ? "holiday" : "report.pdf"), std::string::npos);
    // The first three strings come from the metadata StoreMessage wrote. The others are the
    // recipient's own id and part of the metadata's schema name.
    for (const char* secret : {"/home/alice/secret", "RemainingUris", "Progress", kBob, "schemas/resource/metadata"})
      EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
  }
  // Both packets are acknowledged so that the unit finishes while the journal it reports to still
  // exists.
  Ack(NS_OK);
  Ack(NS_OK);
  ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.finished; }));
  EXPECT_EQ(mJournal.finishResult, NS_OK);
}

TEST_F(ResourceShareUnitTest, ARefusingRecipientEndsTheUnitAtOnce) {
  struct Case {
    const char* name;
    nsresult status;
  } const cases[] = {{"refused", NS_ERROR_ABORT}, {"not delivered", NS_ERROR_FAILURE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use one journal. With acked left over from the first case, Ack would pick the
    // wrong packet, and a finished flag still set would end the wait too soon.
    mJournal.packets.clear();
    mJournal.listeners.clear();
    mJournal.events.clear();
    mJournal.acked = 0;
    mJournal.finished = false;
    mJournal.closed = false;
    std::vector<nsCOMPtr<ovIResource>> files{StoreFile("a"), StoreFile("b"), StoreFile("c")};
    nsCOMPtr<ovIResource> message = StoreMessage(files);
    nsCOMPtr<ovIBackgroundProcessControl> unit = StartUnit(message);
    // The message and three files make 4 packets, one under the window, so the whole share is out
    // before the first answer.
    ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.packets.size() == 4; }));
    // This answers the message's packet. The unit has to end although the three file packets are
    // still unanswered.
    Ack(c.status);
    ASSERT_TRUE(mJournal.WaitFor([&] { return mJournal.finished && mJournal.closed; }));
    // A late acknowledgement is ignored.
    Ack(NS_OK);
    std::lock_guard<std::mutex> lock(mJournal.mutex);
    EXPECT_EQ(mJournal.finishResult, c.status);
    EXPECT_EQ(mJournal.closeResult, c.status);
    EXPECT_EQ(mJournal.packets.size(), 4u);
    // The late acknowledgement was a success for file a, which in a running unit would bring a
    // source packet. None may be sent once the unit has ended.
    for (const std::string& event : mJournal.events) EXPECT_EQ(event.rfind("source", 0), std::string::npos) << event;
  }
}

// Calls the static ShareXml directly, so neither a unit nor a channel takes part. A tracker that
// is absent and one that is set but empty must give the same result.
TEST_F(ResourceShareUnitTest, TorrentFileInfoTravelsOnlyWithATracker) {
  struct Case {
    const char* tracker;  // null: no element
    bool fileInfoSent;
  } const cases[] = {{nullptr, false}, {"", false}, {"http://tracker.test/announce", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracker ? c.tracker : "(none)");
    nsCOMPtr<ovIResource> file = StoreFile("movie.avi");
    nsCOMPtr<ovIResource> info, entry;
    ASSERT_EQ(file->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"), getter_AddRefs(info)), NS_OK);
    if (c.tracker) {
      ASSERT_EQ(info->SetProperty(nsCString("TrackerURL"), nsCString(c.tracker)), NS_OK);
    }
    ASSERT_EQ(info->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentFileInfo"), getter_AddRefs(entry)),
              NS_OK);
    ASSERT_EQ(entry->SetProperty(nsCString("FileSize"), nsCString("4096")), NS_OK);
    nsCOMPtr<ovIXmlDocument> xml;
    ASSERT_EQ(ovResourceShareUnit::ShareXml(file, getter_AddRefs(xml)), NS_OK);
    nsCString text;
    ASSERT_EQ(xml->ToString(text), NS_OK);
    const std::string sent = text.get();
    // The element itself is sent in all three cases. The search can't be satisfied by the entry's
    // name, since "TorrentFileInfo" does not contain "TorrentInfo".
    EXPECT_NE(sent.find("TorrentInfo"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("TorrentFileInfo") != std::string::npos, c.fileInfoSent) << sent;
    // The stored resource keeps its entry.
    nsCOMPtr<ovIResource> kept;
    // ShareXml may leave the entry out of what it sends, but must not do so by removing it from
    // the stored resource.
    ASSERT_EQ(info->GetChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentFileInfo"), getter_AddRefs(kept)), NS_OK);
    EXPECT_TRUE(kept);
  }
}

}  // namespace
