// The BitTorrent client over a real resource database in a temporary
// profile, a timer the test moves by hand, a test clock for the rates, and
// torrent context doubles made by the client's context maker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "ClientTestSupport.h"
#include "ContextDouble.h"
#include "FileCacheFixture.h"
#include "ManualTimer.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBitTorrentClient.h"
#include "bittorrent/src/ovBitTorrentClientStartup.h"
#include "ovIBTTrackerClientService.h"
#include "bittorrent/src/ovBTStatsResource.h"
#include "LoopbackSocket.h"
#include "module/ovModuleFactory.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/core/src/ovSocketTransport.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDataValidityListener.h"
#include "ovIFileCacheCreator.h"
#include "ovIOperationListener.h"
#include "ovISocketTransport.h"
#include "ovILocalDataCacheManager.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovITorrentContext.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDesc.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

using bttest::ContextFactory;
using bttest::FakeContext;
using bttest::HashOf;
using bttest::KeyOf;
using sessiontest::ManualTimer;

// Observer double that counts its calls and keeps the last topic and subject. It is reference
// counted, hence the private destructor: tests hold it by pointer and the last release deletes it.
class CountingObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar*) override {
    ++mCalls;
    // A null topic is recorded as "(null)", so it can't be mistaken for the empty topic that
    // SpeedNotificationTable expects.
    mLastTopic = aTopic ? aTopic : "(null)";
    mLastSubject = aSubject;
    return NS_OK;
  }
  int mCalls = 0;
  std::string mLastTopic;
  nsCOMPtr<nsISupports> mLastSubject;

 private:
  ~CountingObserver() = default;
};
NS_IMPL_ISUPPORTS(CountingObserver, nsIObserver)

class BitTorrentClientTest : public cachetest::FileCacheTest {
 protected:
  static void SetUpTestSuite() {
    // The base suite is set up first and the module rows are added to it once, for all cases. What
    // belongs to a single case is made in SetUp instead.
    cachetest::FileCacheTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {3, ovAppendingEnumeratorConstructor}, {6, ovBasicTypeConverterServiceConstructor},
        {25, ovRandomGeneratorConstructor},    {26, ovBinaryStorageConstructor},
        {34, ovReferenceIndicatorConstructor}, {60, ovHashUtilConstructor},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    ManualTimer::Instance()->SetPassNames(true);
  }

  void SetUp() override {
    // Nothing an earlier case planned fires into this one.
    ManualTimer::Instance()->CancelAll();
    cachetest::FileCacheTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so the failure has to be asked
    // for here before anything is built on a half-made fixture.
    if (HasFatalFailure()) return;
    // The doubles are registered before the client is made, so a lookup by contract id from here
    // on finds the hand-moved timer and the test's credentials.
    ASSERT_EQ(restest::RegisterDouble(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(ManualTimer::Instance())), NS_OK);
    mCredentials = new bttest::UserIdCredentials();
    // "abc" is a standard SHA-1 test input, and PeerIdsOfProductAndPublicTorrents compares the
    // peer id with its well-known digest.
    mCredentials->SetUserId("abc");
    ASSERT_EQ(restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID,
                                      static_cast<ovIUserCredentials*>(mCredentials.get())),
              NS_OK);
    mNetwork = new sessiontest::ContextDouble(xmltest::MainQueue());
    mServer = new bttest::RecordingServer();
    mNetwork->mProtocolServer = mServer.get();
    mClient = new ovBitTorrentClient();
    // Contexts come from mContexts, which lets a case count how often one was made or closed and
    // declare a hash unknown. Init is left to the cases, since some of them test the client before
    // it.
    mClient->SetContextMaker(mContexts.Maker());
  }

  void TearDown() override {
    // Timers go first, so that the Settle below can't run a planned pass on a client that is being
    // taken down.
    ManualTimer::Instance()->CancelAll();
    // The server holds the client as its listener, the client the context
    // and the context the server: let go of the ring.
    if (mServer) mServer->mListeners.clear();
    // Both pointers may be null here, because TearDown also runs after a SetUp that stopped early.
    if (mNetwork) mNetwork->mProtocolServer = nullptr;
    mClient = nullptr;
    // Work still queued when the client is released runs here, while the network context and the
    // server exist. Dropping those two first would leave that work without them.
    Settle();
    mNetwork = nullptr;
    mServer = nullptr;
    cachetest::FileCacheTest::TearDown();
  }

  // An ASSERT in a helper returns from the helper alone, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the case when Init fails.
  void InitClient() { ASSERT_EQ(mClient->Init(mNetwork), NS_OK); }

  // Runs what the main queue holds (reference notifications, timers).
  void Settle() { xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(50)); }
  // Moves the timer on and runs what fell due.
  void Advance(PRUint32 aMilliseconds) {
    // The time is moved first and the queue pumped afterwards. Settle pumps for its full 50
    // milliseconds of real time because its predicate never turns true, so the simulated
    // milliseconds cost nothing but each call does.
    ManualTimer::Instance()->Advance(aMilliseconds);
    Settle();
  }

  // What a holder of a torrent gets from the client: the context and the reference that counts as
  // its hold. Assigning an empty Held lets go of both, which is how the cases play a holder going
  // away.
  struct Held {
    nsCOMPtr<ovITorrentContext> mContext;
    nsCOMPtr<nsISupports> mReference;
  };
  // Asks with PR_TRUE, so a context that isn't in the client's table is made. A result other than
  // aExpected is recorded without stopping the case, and the returned Held may then be empty;
  // cases that use the pointers must expect success.
  Held Take(PRUint8 aByte, nsresult aExpected = NS_OK) {
    Held held;
    EXPECT_EQ(mClient->GetTorrentContext(HashOf(aByte), PR_TRUE, getter_AddRefs(held.mContext),
                                         getter_AddRefs(held.mReference)),
              aExpected);
    return held;
  }
  // Judges by the client's own table and not by the close count. The two can differ: a context
  // whose close failed has been asked to close once and is still live.
  bool Live(PRUint8 aByte) {
    auto keys = mClient->ContextKeys();
    return std::find(keys.begin(), keys.end(), KeyOf(aByte)) != keys.end();
  }

  // A stored BitTorrentStats resource.
  nsCOMPtr<ovIResource> MakeStats(PRUint8 aByte, PRInt64 aRatio, PRInt64 aCompleteChunks) {
    nsCOMPtr<ovIResource> stats;
    EXPECT_EQ(mFactory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS),
                                                NS_LITERAL_CSTRING("BitTorrentStats"), getter_AddRefs(stats)),
              NS_OK);
    // The expectation above doesn't end the function, so this keeps a failed creation from being
    // dereferenced.
    if (!stats) return nullptr;
    // The info hash is the byte repeated 20 times, the same shape HashOf gives, so MakeStats(0x10,
    // ...) and KeyOf(0x10) speak of one torrent.
    std::string bytes(20, char(aByte));
    // The length is passed along because the byte may be 0x00, where a plain C string would end at
    // once.
    EXPECT_EQ(stats->SetProperty(NS_LITERAL_CSTRING("InfoHash"), nsCString(bytes.data(), bytes.size())), NS_OK);
    EXPECT_EQ(stats->SetInt64Property(NS_LITERAL_CSTRING("Ratio"), aRatio), NS_OK);
    EXPECT_EQ(stats->SetInt64Property(NS_LITERAL_CSTRING("CompleteChunks"), aCompleteChunks), NS_OK);
    EXPECT_EQ(stats->SetInt64Property(NS_LITERAL_CSTRING("Uploaded"), 0), NS_OK);
    // Stored right away, since the seeder finds its candidates by a query. The resource is
    // returned so that a case can change its ratio later.
    EXPECT_EQ(mSource->Persist(stats), NS_OK);
    return stats;
  }

  nsCOMPtr<nsIStorageStream> Storage(const std::string& aBytes) {
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    nsCOMPtr<nsIStorageStream> storage;
    // Takes the bytes with their count, so a hash containing zero bytes arrives whole.
    EXPECT_EQ(converter->StringToBinary(nsCString(aBytes.data(), aBytes.size()), getter_AddRefs(storage)), NS_OK);
    return storage;
  }

  std::vector<std::string> Ids(nsISimpleEnumerator* aResults) {
    std::vector<std::string> ids;
    PRBool more = PR_FALSE;
    // A null enumerator gives an empty list, and a failing HasMoreElements ends the loop like a
    // normal end would.
    while (aResults && NS_SUCCEEDED(aResults->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      aResults->GetNext(getter_AddRefs(item));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(item);
      nsCString id;
      // An item that is no resource still adds an empty id, so it shows up in the count and in
      // comparisons instead of vanishing.
      if (resource) resource->GetId(id);
      ids.emplace_back(id.get());
    }
    return ids;
  }

  std::string Id(ovIResource* aResource) {
    nsCString id;
    aResource->GetId(id);
    return id.get();
  }

  ContextFactory mContexts;
  nsRefPtr<bttest::UserIdCredentials> mCredentials;
  nsRefPtr<sessiontest::ContextDouble> mNetwork;
  nsRefPtr<bttest::RecordingServer> mServer;
  nsRefPtr<ovBitTorrentClient> mClient;
};

// --- incoming connections -------------------------------------------------

TEST_F(BitTorrentClientTest, RecognizeJudgesTheFirstTwentyBytes) {
  // The literal is split on purpose: B is a hexadecimal digit, so "\x13B..." in one piece would be
  // read as a longer escape. The length byte 19 and the 19 characters of the name make 20 bytes.
  const std::string prefix = std::string("\x13") + "BitTorrent protocol";
  struct Case {
    const char* mName;
    std::string mBytes;
    // As the table has it, 0 refuses the connection, 1 asks for more bytes and 2 recognises it.
    // Bytes after the twentieth don't alter the verdict.
    PRUint32 mVerdict;
  };
  std::string wrongLast = prefix;
  // Index 19 is the final byte of the prefix, so a comparison that stopped one byte early would
  // still accept this one. The changed length byte below tests the other end in the same way.
  wrongLast[19] = 'L';
  std::string wrongLength = prefix;
  wrongLength[0] = 18;
  const Case cases[] = {
      {"nothing yet", "", 1},
      {"19 bytes of the prefix", prefix.substr(0, 19), 1},
      {"the 20-byte prefix", prefix, 2},
      {"the prefix and a whole handshake after it", prefix + std::string(48, '\x07'), 2},
      {"20 other bytes", std::string(20, 'A'), 0},
      {"the last prefix byte differs", wrongLast, 0},
      {"another length byte", wrongLength, 0},
      {"an HTTP request", "GET /?datarequest=abc HTTP/1.1\r\n", 0},
  };
  for (const Case& c : cases) {
    // 99 is none of the three verdicts, so a call that returns NS_OK without setting the result is
    // noticed.
    PRUint32 verdict = 99;
    EXPECT_EQ(mClient->Recognize(c.mBytes.data(), PRUint32(c.mBytes.size()), &verdict), NS_OK) << c.mName;
    EXPECT_EQ(verdict, c.mVerdict) << c.mName;
  }
  nsCString name;
  EXPECT_EQ(mClient->GetProtocolName(name), NS_OK);
  EXPECT_STREQ(name.get(), "bittorrent");
  // A null socket is refused as an argument error, here on a client that was never initialised.
  EXPECT_EQ(mClient->Accept(mServer, nullptr), NS_ERROR_INVALID_ARG);
}

// --- initialisation -------------------------------------------------------

TEST_F(BitTorrentClientTest, InitRegistersOnceAndPlansTheFirstSeederPass) {
  nsCOMPtr<ovITorrentContext> context;
      nsCOMPtr<nsISupports> reference;
  PRUint32 speed = 0;
  nsCOMPtr<ovIBTBinaryData> peer;
  nsRefPtr<CountingObserver> observer = new CountingObserver();
  // Before Init only the listener side and the resource questions work.
  EXPECT_EQ(mClient->GetTorrentContext(HashOf(1), PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference)),
            NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mClient->GetPeerID(getter_AddRefs(peer)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mClient->GetDownloadSpeed(&speed), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mClient->AddSpeedObserver(observer), NS_ERROR_NOT_INITIALIZED);
  // Removing an observer is allowed before Init, unlike adding one: there is nothing to find, and
  // that counts as success.
  EXPECT_EQ(mClient->RemoveSpeedObserver(observer), NS_OK);
  // The refused null context must leave the client uninitialised, otherwise InitClient below would
  // get NS_ERROR_ALREADY_INITIALIZED.
  EXPECT_EQ(mClient->Init(nullptr), NS_ERROR_INVALID_ARG);

  // The manual timer is one shared instance, so the case compares with the count before Init
  // instead of with a fixed number.
  int seederTimers = ManualTimer::Instance()->ArmedNamed("SeederTimer");
  ASSERT_NO_FATAL_FAILURE(InitClient());
  ASSERT_EQ(mServer->mListeners.size(), 1u);
  EXPECT_EQ(mServer->mListeners[0].get(), static_cast<ovIProtocolServerListener*>(mClient.get()));
  EXPECT_EQ(ManualTimer::Instance()->ArmedNamed("SeederTimer"), seederTimers + 1);
  // The second Init has to be refused before it does any work. A second listener entry would offer
  // each connection to the client twice, and a second timer would double the seeder passes.
  EXPECT_EQ(mClient->Init(mNetwork), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(mServer->mListeners.size(), 1u);
  EXPECT_EQ(ManualTimer::Instance()->ArmedNamed("SeederTimer"), seederTimers + 1);
  nsCOMPtr<ovINetworkContext> given;
  EXPECT_EQ(mClient->GetNetworkContext(getter_AddRefs(given)), NS_OK);
  EXPECT_EQ(given.get(), static_cast<ovINetworkContext*>(mNetwork.get()));
}

TEST_F(BitTorrentClientTest, PeerIdsOfProductAndPublicTorrents) {
  ASSERT_NO_FATAL_FAILURE(InitClient());
  nsCOMPtr<ovIBTBinaryData> product, again;
  ASSERT_EQ(mClient->GetPeerID(getter_AddRefs(product)), NS_OK);
  // GetPeerID gives 20 raw bytes, the SHA-1 of the user id. They are compared as hexadecimal text
  // in upper case.
  nsCString hex;
  ASSERT_EQ(product->GetHexString(hex), NS_OK);
  // SHA-1 of "abc".
  EXPECT_STREQ(hex.get(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // Computed once: a new user id later changes nothing.
  mCredentials->SetUserId("someone else");
  ASSERT_EQ(mClient->GetPeerID(getter_AddRefs(again)), NS_OK);
  // Comparing the pointers shows that the same object is handed out again, which is stronger than
  // equal bytes.
  EXPECT_EQ(again.get(), product.get());

  nsCOMPtr<ovIBTBinaryData> pub, pub2, pubOther;
  ASSERT_EQ(mClient->GetPublicPeerID(getter_AddRefs(pub)), NS_OK);
  ASSERT_EQ(mClient->GetPublicPeerID(getter_AddRefs(pub2)), NS_OK);
  // This second client is never initialised. The public peer id needs no Init and belongs to the
  // process, so both clients have to give equal bytes.
  nsRefPtr<ovBitTorrentClient> other = new ovBitTorrentClient();
  ASSERT_EQ(other->GetPublicPeerID(getter_AddRefs(pubOther)), NS_OK);
  PRUint32 size = 0;
  ASSERT_EQ(pub->GetSize(&size), NS_OK);
  EXPECT_EQ(size, 20u);
  PRBool same = PR_FALSE;
  EXPECT_EQ(pub->Equals(pub2, &same), NS_OK);
  EXPECT_TRUE(same);
  EXPECT_EQ(pub->Equals(pubOther, &same), NS_OK);
  EXPECT_TRUE(same) << "drawn once per process";
  EXPECT_EQ(pub->Equals(product, &same), NS_OK);
  EXPECT_FALSE(same) << "trackers must not see the user's hash";
}

// --- contexts and the dereference timer -----------------------------------

TEST_F(BitTorrentClientTest, ContextsAreKeyedByUpperCaseHexAndHandedOutWithDistinctReferences) {
  ASSERT_NO_FATAL_FAILURE(InitClient());
  Held first = Take(0xab);
  Held second = Take(0xab);
  ASSERT_TRUE(first.mContext && second.mContext);
  // Two requests for one hash share a context, and the maker ran once. A second context for the
  // same torrent would split its state between two holders.
  EXPECT_EQ(first.mContext, second.mContext);
  EXPECT_NE(first.mReference, nullptr);
  EXPECT_EQ(mContexts.MadeFor(KeyOf(0xab)), 1);
  EXPECT_EQ(mClient->ContextKeys(), std::vector<std::string>{KeyOf(0xab)});
  // 20 hash bytes written as two hexadecimal digits each make a key of 40 characters.
  EXPECT_EQ(KeyOf(0xab).size(), 40u);

  // Unknown hashes: not made, nothing entered, no log needed by callers.
  nsCOMPtr<ovITorrentContext> context;
      nsCOMPtr<nsISupports> reference;
  // With PR_FALSE the client merely looks in its table, so a hash that isn't there is reported as
  // not available and no context is made.
  EXPECT_EQ(mClient->GetTorrentContext(HashOf(0x01), PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference)),
            NS_ERROR_NOT_AVAILABLE);
  // Here making is allowed but the maker fails. The client must not keep an entry for the failed
  // attempt, which the unchanged key list below proves.
  mContexts.mUnknown.insert(KeyOf(0x02));
  EXPECT_EQ(mClient->GetTorrentContext(HashOf(0x02), PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(mClient->ContextKeys(), std::vector<std::string>{KeyOf(0xab)});
  EXPECT_EQ(mClient->GetTorrentContext(nullptr, PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference)),
            NS_ERROR_INVALID_ARG);
}

TEST_F(BitTorrentClientTest, DereferenceTimerTable) {
  ASSERT_NO_FATAL_FAILURE(InitClient());
  auto armed = [] { return ManualTimer::Instance()->ArmedNamed("TorrentContextDereferenced"); };
  // Counts are compared with this starting value, and the end of the case checks that they are
  // back at it, so no dereference timer is left armed.
  const int before = armed();

  // Releasing one of two references plans nothing; the last one does, and
  // ten seconds later the context is closed and gone.
  {
    Held a = Take(1), b = Take(1);
    FakeContext* made = mContexts.Last(KeyOf(1));
    a = Held();
    // The release is reported through the main queue, so without pumping first the count would be
    // read before the client had heard of it.
    Settle();
    EXPECT_EQ(armed(), before);
    b = Held();
    Settle();
    EXPECT_EQ(armed(), before + 1);
    // Tests both sides of the limit: at 9999 milliseconds the context is still there, and the one
    // after that closes it.
    Advance(9999);
    EXPECT_TRUE(Live(1));
    Advance(1);
    EXPECT_FALSE(Live(1));
    EXPECT_EQ(made->mCloses.load(), 1);
  }
  // Taken again within ten seconds: it survives the firing, and its next
  // release plans a new timer.
  {
    Held a = Take(2);
    FakeContext* made = mContexts.Last(KeyOf(2));
    a = Held();
    Settle();
    // The timer planned at the first release comes due at 10 seconds. The context is taken again
    // after 5, so the firing finds it held and leaves it alone.
    Advance(5000);
    Held again = Take(2);
    Advance(5000);
    EXPECT_TRUE(Live(2));
    EXPECT_EQ(made->mCloses.load(), 0);
    // Still one context made: the second Take got the one that was waiting to be closed.
    EXPECT_EQ(mContexts.MadeFor(KeyOf(2)), 1);
    again = Held();
    Settle();
    // A full ten seconds count again from the second release; the time that passed before it is
    // not credited.
    Advance(10000);
    EXPECT_FALSE(Live(2));
    EXPECT_EQ(made->mCloses.load(), 1);
  }
  // A connected peer still interested keeps it, ten seconds at a time.
  {
    Held a = Take(3);
    FakeContext* made = mContexts.Last(KeyOf(3));
    // Interest is asked about at each firing. Nobody takes or releases the context in this block
    // after the first release, so the firings at 10 and 20 seconds must themselves plan the next
    // one, and the one at 30 closes.
    made->mInterested = true;
    a = Held();
    Settle();
    Advance(10000);
    EXPECT_TRUE(Live(3));
    Advance(10000);
    EXPECT_TRUE(Live(3));
    made->mInterested = false;
    Advance(10000);
    EXPECT_FALSE(Live(3));
    EXPECT_EQ(made->mCloses.load(), 1);
  }
  // A close that fails leaves the context in the table.
  {
    Held a = Take(4);
    FakeContext* made = mContexts.Last(KeyOf(4));
    // The close is attempted, so mCloses rises to 1, but its failure keeps the entry. Dropping it
    // would let a new context be made beside one that is still open.
    made->mCloseResult = NS_ERROR_FAILURE;
    a = Held();
    Settle();
    Advance(10000);
    EXPECT_EQ(made->mCloses.load(), 1);
    EXPECT_TRUE(Live(4));
    // The next release tries again.
    made->mCloseResult = NS_OK;
    // Taking it again finds the context left in the table. Letting go brings its references back
    // to none, which plans a new timer and with it a second attempt to close.
    a = Take(4);
    a = Held();
    Settle();
    Advance(10000);
    EXPECT_FALSE(Live(4));
  }
  EXPECT_EQ(armed(), before);
}

// --- seeding ----------------------------------------------------------------

TEST_F(BitTorrentClientTest, SeedingTakesTheLowestRatiosAndRefillsWhenOneStops) {
  // Four candidates and three that the refill must not take.
  nsCOMPtr<ovIResource> r50 = MakeStats(0x50, 50, 3);
  // Three torrents are seeded at a time, so the ratios 10, 50 and 100 go first and 150 has to
  // wait. The hash bytes don't follow the order of the ratios, so sorting by hash would pick other
  // torrents.
  nsCOMPtr<ovIResource> r10 = MakeStats(0x10, 10, 1);
  nsCOMPtr<ovIResource> r150 = MakeStats(0x15, 150, 2);
  nsCOMPtr<ovIResource> r100 = MakeStats(0x11, 100, 7);
  MakeStats(0x20, 200, 5);  // only Ratio < 200 is refilled
  MakeStats(0x25, 250, 5);
  MakeStats(0x00, 0, 0);  // no complete piece
  // MakeStats records failures without stopping, so the case ends here when its data isn't
  // complete.
  ASSERT_FALSE(HasFailure());
  auto seeded = [&] {
    // The order in which the client lists its seeded torrents is no part of what is tested, so
    // both the actual and the expected keys are sorted before comparing.
    auto keys = mClient->SeedingKeys();
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  auto sorted = [](std::vector<std::string> aKeys) {
    std::sort(aKeys.begin(), aKeys.end());
    return aKeys;
  };
  ASSERT_NO_FATAL_FAILURE(InitClient());
  // The first pass is due 20 seconds after Init: nothing is seeded at 19999 milliseconds and three
  // torrents are one later.
  Advance(19999);
  EXPECT_TRUE(seeded().empty());
  Advance(1);
  EXPECT_EQ(seeded(), sorted({KeyOf(0x10), KeyOf(0x50), KeyOf(0x11)}));
  EXPECT_EQ(mContexts.MadeFor(KeyOf(0x10)), 1);
  // A pass plans exactly one successor. None would end seeding for good, and two would make the
  // passes multiply.
  EXPECT_EQ(ManualTimer::Instance()->ArmedNamed("SeederTimer"), 1);
  // A seeded torrent that nobody holds is not closed by the dereference
  // timer: seeding alone keeps it.
  {
    // Taking and dropping a seeded torrent plans the ten-second timer as usual. What differs is
    // the decision at the firing, where being seeded counts as a reason to stay.
    Held a = Take(0x10);
    a = Held();
    Settle();
    Advance(10000);
    EXPECT_TRUE(Live(0x10));
    EXPECT_EQ(mContexts.Last(KeyOf(0x10))->mCloses.load(), 0);
  }
  // A download holds 0x50 while it is seeded.
  Held download = Take(0x50);

  // Every torrent stays 7 to 10 passes; the fourth comes in once the first
  // stops, and three are seeded all the while.
  int pass = 1;
  int fourthAt = 0;
  // Pass 1 ran at 20 seconds, and each further step of 180 seconds brings one more. Going on to
  // pass 12 covers the longest stay, which ends at pass 11.
  while (pass < 12) {
    Advance(180000);
    ++pass;
    // Three places have to be taken after each pass, so a place that becomes free is filled in the
    // same pass and not in the next one.
    ASSERT_EQ(mClient->SeedingKeys().size(), 3u) << "pass " << pass;
    ASSERT_EQ(ManualTimer::Instance()->ArmedNamed("SeederTimer"), 1) << "pass " << pass;
    auto keys = mClient->SeedingKeys();
    // Remembers just the first pass in which the fourth torrent is seen; zero means not yet.
    if (!fourthAt && std::find(keys.begin(), keys.end(), KeyOf(0x15)) != keys.end()) fourthAt = pass;
  }
  // The first three started in pass 1 and stay 7 to 10 passes, so the earliest place becomes free
  // in pass 1 + 7 = 8 and the latest in 1 + 10 = 11. The stay varies, hence a range.
  EXPECT_GE(fourthAt, 8);
  EXPECT_LE(fourthAt, 11);
  // Stopped and unreferenced: closed at once. Held by the download: still
  // there; it closes ten seconds after the download lets go.
  EXPECT_GE(mContexts.Closes(KeyOf(0x10)) + mContexts.Closes(KeyOf(0x11)), 1);
  EXPECT_EQ(mContexts.Closes(KeyOf(0x50)), 0);
  // One context made shows that the seeder and the download share it, whichever of them asked
  // first.
  EXPECT_EQ(mContexts.MadeFor(KeyOf(0x50)), 1);
  EXPECT_TRUE(Live(0x50));
  // None of the three was opened in any pass. A ratio of 200 is already too high to be picked, and
  // 0x00 is left out despite the lowest ratio of all because it has no complete piece.
  for (PRUint8 byte : {0x20, 0x25, 0x00}) EXPECT_EQ(mContexts.MadeFor(KeyOf(byte)), 0) << int(byte);
}

TEST_F(BitTorrentClientTest, ARatioAboveTheLimitStopsSeedingAndAFailedStartDoesNotEndIt) {
  nsCOMPtr<ovIResource> low = MakeStats(0x31, 10, 1);
  MakeStats(0x32, 20, 1);
  nsCOMPtr<ovIResource> at200 = MakeStats(0x33, 30, 1);
  MakeStats(0x34, 40, 1);
  ASSERT_FALSE(HasFailure());
  // The torrent of 0x32 cannot be opened: its start fails, is logged, and
  // the pass goes on.
  mContexts.mUnknown.insert(KeyOf(0x32));
  ASSERT_NO_FATAL_FAILURE(InitClient());
  Advance(20000);
  // The first pass picked the three lowest ratios, 0x31, 0x32 and 0x33. The failed start of 0x32
  // leaves its place empty until the next pass; 0x34 isn't pulled in as a replacement at once.
  auto keys = mClient->SeedingKeys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{KeyOf(0x31), KeyOf(0x33)}));
  EXPECT_EQ(ManualTimer::Instance()->ArmedNamed("SeederTimer"), 1);

  // The stored statistics pass 200 for 0x31: the next pass stops it and
  // the free places are filled again from the query.
  // 0x33 reaches exactly 200: the limit is passed only above it.
  ASSERT_EQ(low->SetInt64Property(NS_LITERAL_CSTRING("Ratio"), 201), NS_OK);
  // 200 itself is treated differently by the two rules: the refill takes ratios below 200, while a
  // torrent already being seeded is stopped above 200. So 0x33 keeps its place although it could
  // no longer be picked.
  ASSERT_EQ(at200->SetInt64Property(NS_LITERAL_CSTRING("Ratio"), 200), NS_OK);
  Advance(180000);
  keys = mClient->SeedingKeys();
  EXPECT_EQ(std::find(keys.begin(), keys.end(), KeyOf(0x31)), keys.end());
  // 0x34 comes in now: stopping 0x31 and the earlier failure of 0x32 have left room.
  EXPECT_NE(std::find(keys.begin(), keys.end(), KeyOf(0x34)), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), KeyOf(0x33)), keys.end());
  // Nobody held 0x31, so it is closed in the pass that stops it, without the ten-second wait of a
  // released context.
  EXPECT_FALSE(Live(0x31));
  EXPECT_EQ(ManualTimer::Instance()->ArmedNamed("SeederTimer"), 1);
}

// --- speeds -------------------------------------------------------------------

TEST_F(BitTorrentClientTest, SpeedNotificationTable) {
  // The rates are worked out by this clock, while Advance moves the notification timer. The two
  // are independent, so a case can let the timer fire with the traffic window standing still.
  bttest::ManualClock clock(1000 * PR_USEC_PER_SEC);
  ASSERT_NO_FATAL_FAILURE(InitClient());
  nsRefPtr<CountingObserver> one = new CountingObserver(), two = new CountingObserver();
  auto timers = [] { return ManualTimer::Instance()->ArmedNamed("SpeedNotificationTimer"); };
  // A null observer is refused after Init as an argument error and must not start the timer, which
  // the count of one below confirms.
  ASSERT_EQ(mClient->AddSpeedObserver(nullptr), NS_ERROR_INVALID_ARG);

  // Two observers added within one second: one timer, one notification
  // each at the next tick, though no speed changed.
  ASSERT_EQ(mClient->AddSpeedObserver(one), NS_OK);
  ASSERT_EQ(mClient->AddSpeedObserver(two), NS_OK);
  EXPECT_EQ(timers(), 1);
  Advance(1000);
  // A new observer is told once whether or not the speeds moved, so that it learns the current
  // state.
  EXPECT_EQ(one->mCalls, 1);
  EXPECT_EQ(two->mCalls, 1);
  EXPECT_EQ(one->mLastTopic, "");
  // The subject is compared by COM identity: asking both for nsISupports gives one pointer per
  // object, while the pointers to its various interfaces may differ.
  EXPECT_EQ(one->mLastSubject, nsCOMPtr<nsISupports>(do_QueryInterface(static_cast<ovIBitTorrentClient*>(mClient))));

  // Unchanged speeds, nobody new: silence, the timer goes on.
  Advance(1000);
  // With both speeds as before and no newcomer the tick tells nobody, yet it still plans the next
  // one.
  EXPECT_EQ(one->mCalls, 1);
  EXPECT_EQ(timers(), 1);

  // Traffic moves both speeds: told, and the getters read the new rates.
  clock.SetSeconds(1002);
  // The sample carries 5000 bytes down and 1000 up, stamped with the test clock's time, second
  // 1002.
  ASSERT_EQ(mClient->AddTransferSample(clock.Now(), 5000, 1000), NS_OK);
  Advance(1000);
  EXPECT_EQ(one->mCalls, 2);
  PRUint32 down = 0, up = 0;
  EXPECT_EQ(mClient->GetDownloadSpeed(&down), NS_OK);
  EXPECT_EQ(mClient->GetUploadSpeed(&up), NS_OK);
  // Rates are averages over the 5-second window: 5000 / 5 = 1000 down and 1000 / 5 = 200 up,
  // though the sample has just arrived.
  EXPECT_EQ(down, 1000u);
  EXPECT_EQ(up, 200u);
  // Out of the 5 s window: the speeds fall to 0 and that is told too.
  clock.SetSeconds(1008);
  // At second 1008 the sample from 1002 is 6 seconds old and no longer counts. The change down to
  // zero is a change like any other, so the observers hear of it.
  Advance(1000);
  EXPECT_EQ(one->mCalls, 3);
  EXPECT_EQ(mClient->GetDownloadSpeed(&down), NS_OK);
  EXPECT_EQ(down, 0u);

  // Without observers the next firing plans no further one.
  ASSERT_EQ(mClient->RemoveSpeedObserver(one), NS_OK);
  ASSERT_EQ(mClient->RemoveSpeedObserver(two), NS_OK);
  // Removing an observer that is already gone succeeds and changes nothing.
  ASSERT_EQ(mClient->RemoveSpeedObserver(two), NS_OK);
  Advance(1000);
  EXPECT_EQ(timers(), 0);
  EXPECT_EQ(one->mCalls, 3);
  // Adding one starts it again.
  ASSERT_EQ(mClient->AddSpeedObserver(one), NS_OK);
  EXPECT_EQ(timers(), 1);
  Advance(1000);
  // The speeds are still zero, so this call can only come from the observer counting as new again
  // after it was removed.
  EXPECT_EQ(one->mCalls, 4);
  ASSERT_EQ(mClient->RemoveSpeedObserver(one), NS_OK);
  // Lets the last timer run out with nobody listening, so none is left armed.
  Advance(1000);
}

// --- resources ----------------------------------------------------------------

TEST_F(BitTorrentClientTest, FindResourcesByInfoHashListsTorrentInfoMatchesThenTrackerlessFiles) {
  const std::string hash(20, '\x7e');
  // A file can match in two ways, by the InfoHash in its TorrentInfo or by its own Hash. File A
  // carries this other value as its own Hash, so it can be found through its TorrentInfo alone.
  const std::string other(20, '\x01');
  // A: its TorrentInfo carries the hash.
  nsCOMPtr<ovIResource> a = MakeFile("a", "bin", 10, other);
  nsCOMPtr<ovIResource> info;
  ASSERT_EQ(a->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                           getter_AddRefs(info)),
            NS_OK);
  ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("InfoHash"), nsCString(hash.data(), hash.size())), NS_OK);
  ASSERT_EQ(mSource->Persist(a), NS_OK);
  // B: tracker-less, its own Hash is the info hash, no InfoHash stored.
  nsCOMPtr<ovIResource> b = MakeFile("b", "bin", 10, hash);
  ASSERT_EQ(b->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                           getter_AddRefs(info)),
            NS_OK);
  // An empty InfoHash and one that was never set, as in B2 below, both have to count as missing.
  ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("InfoHash"), EmptyCString()), NS_OK);
  ASSERT_EQ(mSource->Persist(b), NS_OK);
  // B2: tracker-less, its TorrentInfo never given an InfoHash at all.
  nsCOMPtr<ovIResource> b2 = MakeFile("b2", "bin", 10, hash);
  ASSERT_EQ(b2->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                            getter_AddRefs(info)),
            NS_OK);
  // Some other property is written so that B2 has a stored TorrentInfo that simply lacks an
  // InfoHash.
  ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("ChunkSize"), NS_LITERAL_CSTRING("262144")), NS_OK);
  ASSERT_EQ(mSource->Persist(b2), NS_OK);
  // C: same Hash but a TorrentInfo with another info hash; D: unrelated.
  nsCOMPtr<ovIResource> c = MakeFile("c", "bin", 10, hash);
  ASSERT_EQ(c->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                           getter_AddRefs(info)),
            NS_OK);
  // A stored InfoHash that differs rules the file out, even though its own Hash matches. Judging
  // by Hash alone would list C as well.
  ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("InfoHash"), nsCString(other.data(), other.size())), NS_OK);
  ASSERT_EQ(mSource->Persist(c), NS_OK);
  MakeFile("d", "bin", 10, std::string(20, '\x02'));

  nsCOMPtr<nsISimpleEnumerator> results;
  ASSERT_EQ(mClient->FindResourcesByInfoHash(Storage(hash), getter_AddRefs(results)), NS_OK);
  auto ids = Ids(results);
  // Guards ids[0] and ids.begin() + 1 below, which need at least one element.
  ASSERT_GE(ids.size(), 1u);
  EXPECT_EQ(ids[0], Id(a));
  // The match through TorrentInfo has to come first. Among the tracker-less files the order is
  // left open, so they are sorted before the comparison.
  std::vector<std::string> trackerless(ids.begin() + 1, ids.end());
  std::sort(trackerless.begin(), trackerless.end());
  std::vector<std::string> expected{Id(b), Id(b2)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(trackerless, expected);
  // A hash no file has is a successful search with an empty enumerator, not an error.
  ASSERT_EQ(mClient->FindResourcesByInfoHash(Storage(std::string(20, '\x55')), getter_AddRefs(results)), NS_OK);
  EXPECT_TRUE(Ids(results).empty());
  // The torrent storage asks the same client through its narrow interface.
  nsCOMPtr<ovITorrentInfoLookup> lookup =
      do_QueryInterface(static_cast<ovIBitTorrentClient*>(mClient.get()));
  ASSERT_TRUE(lookup);
  ASSERT_EQ(lookup->FindResourcesByInfoHash(Storage(hash), getter_AddRefs(results)), NS_OK);
  auto again = Ids(results);
  ASSERT_GE(again.size(), 1u);
  EXPECT_EQ(again[0], Id(a));
  // The remaining files may come in another order this time, so only the first id and the number
  // are compared.
  EXPECT_EQ(again.size(), ids.size());
}

TEST_F(BitTorrentClientTest, FillTorrentInfoFromFile) {
  const std::string hash(20, '\x42');
  // Collects the TorrentFileInfo children of a TorrentInfo. The case counts them to see whether a
  // fill added to the children that were there.
  auto fileInfos = [](ovIResource* aInfo) {
    nsCOMPtr<nsISimpleEnumerator> children;
    EXPECT_EQ(aInfo->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                 getter_AddRefs(children)),
              NS_OK);
    std::vector<nsCOMPtr<ovIResource>> all;
    PRBool more = PR_FALSE;
    while (children && NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      children->GetNext(getter_AddRefs(item));
      all.emplace_back(do_QueryInterface(item));
    }
    return all;
  };
  nsCOMPtr<ovIResource> file = MakeFile("plain", "txt", 12345, hash);
  nsCOMPtr<ovIResource> info;
  ASSERT_EQ(file->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                              getter_AddRefs(info)),
            NS_OK);
  // The second run has to leave one TorrentFileInfo and not two, so filling the same file again
  // may not pile up children.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(mClient->FillTorrentInfoFromFile(file), NS_OK) << run;
    nsCString infoHash;
    // Read through the resource obtained before the fill, so the existing TorrentInfo has to be
    // filled in place and not replaced by another.
    ASSERT_EQ(info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash), NS_OK);
    EXPECT_EQ(std::string(infoHash.get(), infoHash.Length()), hash);
    auto files = fileInfos(info);
    ASSERT_EQ(files.size(), 1u) << "run " << run;
    nsCString fileHash;
    PRInt64 size = 0;
    EXPECT_EQ(files[0]->GetProperty(NS_LITERAL_CSTRING("FileHash"), fileHash), NS_OK);
    // For a file without a tracker one value serves twice: its Hash becomes both the InfoHash of
    // the torrent and the FileHash of the single file in it.
    EXPECT_EQ(std::string(fileHash.get(), fileHash.Length()), hash);
    EXPECT_EQ(files[0]->GetInt64Property(NS_LITERAL_CSTRING("FileSize"), &size), NS_OK);
    EXPECT_EQ(size, 12345);
  }

  // Named tracker: refused, nothing changed.
  nsCOMPtr<ovIResource> tracked = MakeFile("tracked", "txt", 5, hash);
  ASSERT_EQ(tracked->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                 getter_AddRefs(info)),
            NS_OK);
  ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("TrackerURL"), NS_LITERAL_CSTRING("http://127.0.0.1:1/announce")),
            NS_OK);
  // The tracker has to be looked at before anything is written. The checks below find neither an
  // InfoHash nor a TorrentFileInfo, so no half-filled torrent is left behind.
  EXPECT_EQ(mClient->FillTorrentInfoFromFile(tracked), OV_ERROR_BT_HAS_TRACKER);
  nsCString infoHash;
  // The result is not checked because the property was never set; the string was declared empty
  // just above, and that is what counts.
  info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash);
  EXPECT_TRUE(infoHash.IsEmpty());
  EXPECT_TRUE(fileInfos(info).empty());

  // No TorrentInfo at all: the lookup's failure, no child made.
  nsCOMPtr<ovIResource> bare = MakeFile("bare", "txt", 5, hash);
  EXPECT_TRUE(NS_FAILED(mClient->FillTorrentInfoFromFile(bare)));
  // GetChild still fails afterwards, so the refused fill did not create the TorrentInfo it was
  // missing.
  EXPECT_NE(bare->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                           getter_AddRefs(info)),
            NS_OK);
}

}  // namespace

namespace {

// Stands in for the cache manager and keeps the creators given to it. The lookups answer
// NS_ERROR_NOT_IMPLEMENTED, so a startup that came to depend on one of them would get an error
// here.
class RecordingCacheManager final : public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetDataCache(ovIResource*, nsISupports**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDataCacheAs(ovIResource*, ovIFileCache**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator* aCreator) override {
    // Each registration is appended, repeated ones too, so the case can tell one successful start
    // from two.
    mCreators.emplace_back(aCreator);
    return NS_OK;
  }
  NS_IMETHOD GetLocalInfoByHash(nsIVariant*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByPath(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfo(ovIResource*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  std::vector<nsCOMPtr<ovIFileCacheCreator>> mCreators;

 private:
  ~RecordingCacheManager() = default;
};
NS_IMPL_ISUPPORTS(RecordingCacheManager, ovILocalDataCacheManager)

class IdleCreator final : public ovIFileCacheCreator {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateDataCache(ovIResource*, ovIDataCacheCollector*) override { return NS_OK; }
  // The startup merely has to pass this object on. Its two methods do nothing and report success,
  // and the case recognises it by its address.
  NS_IMETHOD CreateDataCacheByHash(nsIVariant*, ovIDataCacheCollector*) override { return NS_OK; }

 private:
  ~IdleCreator() = default;
};
NS_IMPL_ISUPPORTS(IdleCreator, ovIFileCacheCreator)

// Counts its Init calls and answers mInitResult.
class RecordingTracker final : public ovIBTTrackerClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init() override {
    // Counted before the result is given, so a refused Init counts too. That is how the case sees
    // how far a failing start came.
    ++mInits;
    return mInitResult;
  }
  NS_IMETHOD AddTorrentContext(ovITorrentContext*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveTorrent(ovIBTBinaryData*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetTrackerURL(ovIBTBinaryData*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetTrackerURL(ovIBTBinaryData*, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved(ovIBTBinaryData*, nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  int mInits = 0;
  nsresult mInitResult = NS_OK;

 private:
  ~RecordingTracker() = default;
};
NS_IMPL_ISUPPORTS(RecordingTracker, ovIBTTrackerClientService)

// Keeps the plug-ins registered with it.
class RecordingRegistrar final : public ovIDataProtocolRegistrar {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD RegisterPlugin(ovIDataProtocolPlugin* aPlugin) override {
    // Holding the plug-in keeps it alive after Start returns, and the case later makes a protocol
    // instance from it.
    mPlugins.emplace_back(aPlugin);
    return NS_OK;
  }
  NS_IMETHOD GetProtocolInstances(ovIResource*, nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFallbackProtocolInstances(ovIResource*, nsISimpleEnumerator**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD HasProtocolInformation(ovIResource*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD appendProtocolInformation(ovIResource*, ovIOperationListener*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RemoveProtocolInformation(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  std::vector<nsCOMPtr<ovIDataProtocolPlugin>> mPlugins;

 private:
  ~RecordingRegistrar() = default;
};
NS_IMPL_ISUPPORTS(RecordingRegistrar, ovIDataProtocolRegistrar)

TEST_F(BitTorrentClientTest, StartupInitialisesTheClientAndRegistersTheFolderCaches) {
  nsRefPtr<RecordingCacheManager> caches = new RecordingCacheManager();
  // Made here but registered further down, because the first start has to run without a folder
  // cache manager.
  nsRefPtr<IdleCreator> folders = new IdleCreator();
  ASSERT_EQ(restest::RegisterDouble(OV_NETWORKCONTEXT_CONTRACTID, static_cast<ovINetworkContext*>(mNetwork.get())),
            NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(mClient.get())),
            NS_OK);
  nsRefPtr<RecordingTracker> tracker = new RecordingTracker();
  ASSERT_EQ(restest::RegisterDouble(OV_BTTRACKERCLIENTSERVICE_CONTRACTID,
                                    static_cast<ovIBTTrackerClientService*>(tracker.get())),
            NS_OK);
  // Without the folder cache manager the start stops there, the client
  // and the tracker client initialised, nothing registered.
  ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                    static_cast<ovILocalDataCacheManager*>(caches.get())),
            NS_OK);
  // The manager's row is built in its own program; none is here before
  // this case registers one.
  nsCOMPtr<ovIFileCacheCreator> none = do_GetService(OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID);
  // The first start is meaningless if a folder cache manager exists already, so the case stops
  // here in that event.
  ASSERT_FALSE(none);
  EXPECT_TRUE(NS_FAILED(ovBitTorrentClientStartup::Start()));
  EXPECT_TRUE(caches->mCreators.empty());
  // The tracker client was reached, so it is initialised before the folder cache manager is looked
  // for. What the failed start had done by then stays done, as the listener count below shows too.
  EXPECT_EQ(tracker->mInits, 1);
  nsCOMPtr<ovINetworkContext> given;
  EXPECT_EQ(mClient->GetNetworkContext(getter_AddRefs(given)), NS_OK);
  EXPECT_EQ(given.get(), static_cast<ovINetworkContext*>(mNetwork.get()));
  ASSERT_EQ(mServer->mListeners.size(), 1u);
  // With the manager: a second start finds the client initialised, is
  // refused and runs nothing further.
  ASSERT_EQ(restest::RegisterDouble(OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID,
                                    static_cast<ovIFileCacheCreator*>(folders.get())),
            NS_OK);
  EXPECT_EQ(ovBitTorrentClientStartup::Start(), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_TRUE(caches->mCreators.empty());
  // Still 1: the client's refusal ended the second start before it came to the tracker client.
  EXPECT_EQ(tracker->mInits, 1);
  // A fresh client whose tracker client fails: nothing after it runs.
  nsRefPtr<ovBitTorrentClient> refused = new ovBitTorrentClient();
  ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(refused.get())),
            NS_OK);
  // The same code the client gives when initialised twice, so the result alone can't tell who
  // refused. The count of 2 can: the fresh client went through and the tracker client was asked.
  tracker->mInitResult = NS_ERROR_ALREADY_INITIALIZED;
  EXPECT_EQ(ovBitTorrentClientStartup::Start(), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(tracker->mInits, 2);
  EXPECT_TRUE(caches->mCreators.empty());
  tracker->mInitResult = NS_OK;
  // A fresh client without a registrar: the folder caches become a
  // creator, and the plug-in has nowhere to go.
  nsCOMPtr<ovIDataProtocolRegistrar> noRegistrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID);
  // The registrar has to be missing for this step in the same way as the folder cache manager was
  // for the first.
  ASSERT_FALSE(noRegistrar);
  nsRefPtr<ovBitTorrentClient> fresh = new ovBitTorrentClient();
  ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(fresh.get())),
            NS_OK);
  EXPECT_TRUE(NS_FAILED(ovBitTorrentClientStartup::Start()));
  EXPECT_EQ(tracker->mInits, 3);
  // The creator is registered before the registrar is looked for, and the later failure doesn't
  // take it back. The order is client, tracker client, folder caches, plug-in, and each failure so
  // far stopped what follows it.
  ASSERT_EQ(caches->mCreators.size(), 1u);
  EXPECT_EQ(caches->mCreators[0].get(), static_cast<ovIFileCacheCreator*>(folders.get()));
  // The three are the fixture's client, the one whose tracker client refused and this one. The
  // second had been initialised before its start failed, and it stays registered.
  EXPECT_EQ(mServer->mListeners.size(), 3u);
  EXPECT_EQ(fresh->GetNetworkContext(getter_AddRefs(given)), NS_OK);
  // With the registrar: every step runs and one BitTorrent plug-in is
  // registered; its instances are particles, suspended until resumed.
  nsRefPtr<RecordingRegistrar> registrar = new RecordingRegistrar();
  ASSERT_EQ(restest::RegisterDouble(OV_DATAPROTOCOLREGISTRAR_CONTRACTID,
                                    static_cast<ovIDataProtocolRegistrar*>(registrar.get())),
            NS_OK);
  nsRefPtr<ovBitTorrentClient> last = new ovBitTorrentClient();
  ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(last.get())),
            NS_OK);
  ASSERT_EQ(ovBitTorrentClientStartup::Start(), NS_OK);
  EXPECT_EQ(tracker->mInits, 4);
  // This start registered the folder caches once more, which makes two entries of the same
  // creator.
  EXPECT_EQ(caches->mCreators.size(), 2u);
  ASSERT_EQ(registrar->mPlugins.size(), 1u);
  nsCOMPtr<ovIDataTransferProtocol> instance;
  // Making an instance works without a resource, so the plug-in can be tried out here with null.
  ASSERT_EQ(registrar->mPlugins[0]->CreateProtocolInstance(nullptr, getter_AddRefs(instance)), NS_OK);
  nsresult state = NS_OK;
  ASSERT_EQ(instance->GetStatus(&state), NS_OK);
  EXPECT_EQ(state, OV_DOWNLOAD_SUSPENDED);
  nsCOMPtr<ovIDataValidityListener> particle = do_QueryInterface(instance);
  EXPECT_TRUE(particle);
}

}  // namespace

// --- the statistics resource of a public torrent --------------------------------

namespace {

// Reads a number property and names it when the read fails. The value then stays -1, which none of
// the cases below expects, so their own comparison fails as well.
PRInt64 Int(ovIResource* aResource, const char* aName) {
  PRInt64 value = -1;
  EXPECT_EQ(aResource->GetInt64Property(nsDependentCString(aName), &value), NS_OK) << aName;
  return value;
}

TEST_F(BitTorrentClientTest, StatisticsResourceIsMadeOnceWithItsStartingValues) {
  nsCOMPtr<ovIResource> made, found;
  ASSERT_EQ(ovBTStatsResource::FindOrCreate(HashOf(0x61), 1000000, getter_AddRefs(made)), NS_OK);
  EXPECT_EQ(Int(made, "Uploaded"), 0);
  EXPECT_EQ(Int(made, "Downloaded"), 0);
  EXPECT_EQ(Int(made, "Ratio"), 0);
  EXPECT_EQ(Int(made, "CompleteChunks"), 0);
  EXPECT_EQ(Int(made, "BytesLeft"), 1000000);
  // Starts as true, so the check for false can't pass on a value that was never written.
  PRBool stopped = PR_TRUE;
  EXPECT_EQ(made->GetBoolProperty(NS_LITERAL_CSTRING("SeedingStopped"), &stopped), NS_OK);
  EXPECT_FALSE(stopped);
  nsCString infoHash;
  ASSERT_EQ(made->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash), NS_OK);
  EXPECT_EQ(std::string(infoHash.get(), infoHash.Length()), std::string(20, '\x61'));
  // The second context of the same torrent finds it; another torrent gets
  // its own.
  ASSERT_EQ(ovBTStatsResource::FindOrCreate(HashOf(0x61), 1000000, getter_AddRefs(found)), NS_OK);
  // Compared by resource id, which also holds if the second call gives another object for the same
  // stored resource.
  EXPECT_EQ(Id(found), Id(made));
  ASSERT_EQ(ovBTStatsResource::FindOrCreate(HashOf(0x62), 5, getter_AddRefs(found)), NS_OK);
  EXPECT_NE(Id(found), Id(made));
  // Stored: the seeder's query sees it once it holds a piece.
  ovBTStatsResource::Counters now;
  now.mCompleteChunks = 1;
  // One piece of 262144 bytes is complete, which leaves 737856 of the 1000000.
  now.mBytesLeft = 1000000 - 262144;
  // The count of written properties is optional, and null is passed when it isn't wanted.
  ASSERT_EQ(ovBTStatsResource::Update(made, now, 1000000, nullptr), NS_OK);
  ASSERT_NO_FATAL_FAILURE(InitClient());
  Advance(20000);
  // The ratio is still 0, as for torrent 0x00 in the seeding case that was never picked. The one
  // complete piece makes the difference.
  EXPECT_EQ(mClient->SeedingKeys(), std::vector<std::string>{KeyOf(0x61)});
}

TEST_F(BitTorrentClientTest, StatisticsUpdateWritesOnlyWhatChanged) {
  nsCOMPtr<ovIResource> stats;
  ASSERT_EQ(ovBTStatsResource::FindOrCreate(HashOf(0x63), 1000, getter_AddRefs(stats)), NS_OK);
  ovBTStatsResource::Counters now;
  // A new resource starts with all its bytes left, so this has to equal the size for the counters
  // to match what is stored.
  now.mBytesLeft = 1000;
  // 99 is no possible count here, so the check for 0 proves that Update sets the number even when
  // it writes nothing.
  PRUint32 written = 99;
  // Unchanged counters: nothing written.
  ASSERT_EQ(ovBTStatsResource::Update(stats, now, 1000, &written), NS_OK);
  EXPECT_EQ(written, 0u);
  // Only the upload moved: "Uploaded" and the ratio it changes (over the
  // size, nothing being downloaded): 300 × 100 / 1000.
  now.mUploaded = 300;
  ASSERT_EQ(ovBTStatsResource::Update(stats, now, 1000, &written), NS_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(Int(stats, "Uploaded"), 300);
  EXPECT_EQ(Int(stats, "Ratio"), 30);
  // A download of 150 makes it 200.
  now.mDownloaded = 150;
  // Follows from the download: 1000 - 150 = 850 bytes are left.
  now.mBytesLeft = 850;
  now.mCompleteChunks = 2;
  ASSERT_EQ(ovBTStatsResource::Update(stats, now, 1000, &written), NS_OK);
  // Downloaded, BytesLeft, CompleteChunks and Ratio are written; Uploaded stayed at 300 and is
  // left out.
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(Int(stats, "Downloaded"), 150);
  EXPECT_EQ(Int(stats, "BytesLeft"), 850);
  // Once something has been downloaded the ratio is taken over that and not over the size: 300 ×
  // 100 / 150 = 200.
  EXPECT_EQ(Int(stats, "Ratio"), 200);
  EXPECT_EQ(Int(stats, "CompleteChunks"), 2);
  // A change that leaves the ratio where it was writes only itself.
  now.mCompleteChunks = 3;
  ASSERT_EQ(ovBTStatsResource::Update(stats, now, 1000, &written), NS_OK);
  EXPECT_EQ(written, 1u);
  // Without a resource Update succeeds and reports 0. The 1 of the call before makes sure that the
  // number is really set.
  EXPECT_EQ(ovBTStatsResource::Update(nullptr, now, 1000, &written), NS_OK);
  EXPECT_EQ(written, 0u);
}

}  // namespace

// --- accepted connections --------------------------------------------------------

namespace {

TEST_F(BitTorrentClientTest, AcceptHandsAShapedTransportWithThePeersNameToTheHandshake) {
  ASSERT_EQ(restest::RegisterDouble(OV_NETWORKCONTEXT_CONTRACTID, static_cast<ovINetworkContext*>(mNetwork.get())),
            NS_OK);
  // With this row registered the accepted sockets get real ovSocketTransport objects, so the
  // shaping and the attached socket can be checked on them.
  static const xmltest::ModuleRow kRows[] = {{66, ovModuleConstruct<ovSocketTransport, false>}};
  ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  // The server the connection came in on names the socket thread.
  nsRefPtr<bttest::RecordingServer> incoming = new bttest::RecordingServer();
  incoming->mContext = mNetwork.get();
  // Keeps what the handler was given beyond its call, so the transports and queues can be looked
  // at after Accept has returned.
  struct Handed {
    std::string mPeer;
    nsCOMPtr<ovISocketTransport> mTransport;
    nsCOMPtr<nsIEventQueue> mQueue;
  };
  std::vector<Handed> handed;
  // The handler reads this by reference, so changing it between two accepts changes the
  // handshake's answer.
  nsresult answer = NS_OK;
  // The handler refers to locals of this case, while the client lives on until TearDown. No
  // connection may be accepted after the case has ended.
  mClient->SetIncomingHandler([&](ovBitTorrentClient*, const nsACString& aPeer, ovISocketTransport* aTransport,
                                  nsIEventQueue* aQueue) {
    // The name is copied by pointer and length, since an nsACString need not end in a zero byte.
    handed.push_back({std::string(aPeer.BeginReading(), aPeer.Length()), aTransport, aQueue});
    return answer;
  });
  PRFileDesc* otherEnd = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> identified = ovtest::NewWrappedPair(&otherEnd);
  ASSERT_TRUE(identified);
  nsRefPtr<ovPeerIdentification> bob = new ovPeerIdentification();
  ASSERT_EQ(bob->SetPeerId(NS_LITERAL_CSTRING("bob@example.test")), NS_OK);
  // The name has to be on the socket before Accept, because the handler gets it during that call.
  identified->SetPeerIdentification(bob);
  ASSERT_EQ(mClient->Accept(incoming, identified), NS_OK);
  PRFileDesc* otherEnd2 = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> anonymous = ovtest::NewWrappedPair(&otherEnd2);
  ASSERT_TRUE(anonymous);
  // The handshake's failure is the accept's.
  answer = NS_ERROR_FAILURE;
  EXPECT_EQ(mClient->Accept(incoming, anonymous), NS_ERROR_FAILURE);

  // The refused connection is among the two: its handler did run, and its failure came back
  // through Accept.
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].mPeer, "bob@example.test");
  // A socket without identification is passed on with an empty name and isn't turned away.
  EXPECT_EQ(handed[1].mPeer, "");
  for (const Handed& h : handed) {
    PRBool shaped = PR_FALSE;
    ASSERT_EQ(h.mTransport->GetShaped(&shaped), NS_OK);
    EXPECT_TRUE(shaped);
    // The queue comes from the network context of the accepting server, and the fixture built that
    // context with the main queue.
    EXPECT_EQ(h.mQueue.get(), xmltest::MainQueue());
  }
  nsCOMPtr<ovISocketWrapper> attached;
  ASSERT_EQ(handed[0].mTransport->GetFileDesc(getter_AddRefs(attached)), NS_OK);
  // The transport carries the very socket that was accepted, not a copy or another wrapper.
  EXPECT_EQ(attached.get(), static_cast<ovISocketWrapper*>(identified.get()));
  // Without a network context on the server nothing is handed on.
  nsRefPtr<bttest::RecordingServer> lost = new bttest::RecordingServer();
  EXPECT_TRUE(NS_FAILED(mClient->Accept(lost, anonymous)));
  // The count shows that the failure came before the handler was called, so no transport without a
  // socket thread gets out.
  EXPECT_EQ(handed.size(), 2u);
  // The transports are closed and dropped before the far ends of the socket pairs. Those are plain
  // descriptors, which no smart pointer holds, so the case closes them itself.
  for (auto& h : handed) h.mTransport->Close(NS_OK);
  handed.clear();
  PR_Close(otherEnd);
  PR_Close(otherEnd2);
}

}  // namespace
