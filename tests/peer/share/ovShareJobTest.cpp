// A share job end to end over a real store, with stand-ins for the units,
// the data appender, the online state and the share-mail sender: the
// record's values through the steps, failed and e-mail-only recipients,
// waiting for the network, and a record resumed after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "ShareDoubles.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "ovIBackgroundThreadCallback.h"
#include "ovIBackgroundThreadPool.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ResourceTestSupport.h"
#include "ovIResource.h"
#include "ovITimer.h"
#include "ovIResourceDesc.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovIUriShare.h"
#include "ovIUriShareService.h"
#include "ovModuleTestSupport.h"
#include "peer/share/ovUriShareService.h"

namespace {

using peertest::PeerStore;
using sharetest::Doubles;

// Presents a fixed vector as the enumerator that the service's Share takes, for peers as well as
// for URIs. It moves forward only, so one object serves one pass.
class Enumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  explicit Enumerator(std::vector<nsCOMPtr<nsISupports>> aItems) : mItems(std::move(aItems)) {}
  NS_IMETHOD HasMoreElements(PRBool* aResult) override {
    *aResult = mNext < mItems.size();
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsISupports** aResult) override {
    // Past the end the call fails and leaves aResult untouched, so a caller has to check the
    // result or ask HasMoreElements first.
    if (mNext >= mItems.size()) return NS_ERROR_FAILURE;
    // The out parameter carries a reference that the caller must release, as is usual in XPCOM.
    NS_ADDREF(*aResult = mItems[mNext++]);
    return NS_OK;
  }

 private:
  ~Enumerator() = default;
  std::vector<nsCOMPtr<nsISupports>> mItems;
  size_t mNext = 0;
};

NS_IMPL_ISUPPORTS(Enumerator, nsISimpleEnumerator)

// The service's listener: every call lands on the test thread.
class Listener final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override {
    ++mBegins;
    return NS_OK;
  }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports*, PRInt64 aCurrent, PRInt64 aMaximum) override {
    ++mProgress;
    mLastMaximum = aMaximum;
    return NS_OK;
  }
  // The end of a whole share comes without an item. The mail flag is read from the share at this
  // moment, so a test sees it together with the condition, for failed shares too.
  NS_IMETHOD OnFinish(nsISupports* aShare, nsISupports* aItem, nsresult aCondition) override {
    ++mEnds;
    mCondition = aCondition;
    EXPECT_FALSE(aItem);
    nsCOMPtr<ovIUriShare> share = do_QueryInterface(aShare);
    EXPECT_TRUE(share);
    PRBool sent = PR_FALSE;
    if (share) share->GetShareMailSent(&sent);
    mMailSent = sent;
    return NS_OK;
  }
  // Plain integers are enough because the calls arrive on the test's thread while SpinUntil waits.
  int mBegins = 0, mProgress = 0, mEnds = 0;
  PRInt64 mLastMaximum = 0;
  nsresult mCondition = NS_OK;
  bool mMailSent = false;

 private:
  ~Listener() = default;
};

NS_IMPL_ISUPPORTS(Listener, ovIBackgroundProcessProgressSink)

class Marker final : public ovIBackgroundThreadCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnThreadCallback(nsISupports*, PRUint32) override {
    mReached = true;
    return NS_OK;
  }
  bool mReached = false;

 private:
  ~Marker() = default;
};

NS_IMPL_ISUPPORTS(Marker, ovIBackgroundThreadCallback)

// Waits until the pool thread has run what was posted to it so far: the
// last steps of the processes a job cancelled.
void DrainBackground() {
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  ASSERT_TRUE(pool);
  nsRefPtr<Marker> marker = new Marker();
  // Works as a fence: once the marker is reached, the steps queued ahead of it have run.
  ASSERT_EQ(pool->PostCallback(marker, nullptr, 0, "ovelandi.background"), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return marker->mReached; }));
}

// Gives the values in the order of the list, duplicates included, so comparing with a whole vector
// checks order and count as well. No list gives an empty vector.
std::vector<std::string> Values(ovIResource* aResource, const char* aProperty) {
  std::vector<std::string> values;
  nsCOMPtr<ovIResourceValueList> list;
  EXPECT_EQ(aResource->GetPropertyValues(nsCString(aProperty), getter_AddRefs(list)), NS_OK);
  PRUint32 count = 0;
  if (list) list->GetCount(&count);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString value;
    list->GetValue(i, value);
    values.push_back(value.get());
  }
  return values;
}

std::string Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  EXPECT_EQ(aResource->GetProperty(nsCString(aName), value), NS_OK);
  return value.get();
}

std::string IdOf(ovIResource* aResource) {
  nsCString id;
  aResource->GetId(id);
  return id.get();
}

nsCOMPtr<ovIResource> Metadata(ovIResource* aMessage) {
  nsCOMPtr<ovIResource> metadata;
  EXPECT_EQ(aMessage->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  return metadata;
}

// The names of the Attachments' items, in order.
std::vector<std::string> Attached(ovIResource* aMessage) {
  nsCOMPtr<ovIResource> attachments;
  aMessage->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments));
  // A message without an Attachments child counts as having no attachments and is not a failure.
  // The share without URIs relies on that.
  if (!attachments) return {};
  std::vector<std::string> names;
  for (const std::string& id : Values(attachments, "Item")) {
    nsCOMPtr<ovIResource> item;
    PeerStore::Database()->GetResource(nsCString(id.c_str()), getter_AddRefs(item));
    // An id the store can't resolve gives "?" instead of being skipped, so the other names keep
    // their places and the mismatch shows in the test's output.
    names.push_back(item ? Property(item, "Name") : "?");
  }
  return names;
}

// The service and the doubles live longer than one test. SetUp therefore resets what a test may
// have left behind, and tests that call OnNetworkUp or wait for the network finish with
// OnPreWorkOffline to end the online period.
class ShareJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerStore::Open();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The thread's event queue is created by the first test that finds none; later tests use the
    // same one.
    if (!ovtest::MainQueue()) {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
    // Installed before the service is asked for, so that a service created by that request can
    // already find the doubles.
    Doubles::Install();
    Doubles::Shares()->Reset();
    Doubles::Mail()->Reset();
    // One test sets the state to idle, so each starts again from an online state.
    Doubles::Online()->mState = ovIOnlineService::STATE_BOUND;
    // Unfinished records from an earlier test would otherwise be picked up by a restore and add
    // begins and ends to this test's counts.
    PeerStore::Clear("Message");
    nsCOMPtr<ovIUriShareService> service = do_GetService(OV_URISHARESERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    // The concrete class is needed for direct calls to OnNetworkUp, OnTimer and OnPreWorkOffline.
    // The pointer holds no reference and relies on the service manager to keep the service alive.
    mService = static_cast<ovUriShareService*>(service.get());
    mListener = new Listener();
    ASSERT_EQ(mService->AddListener(mListener), NS_OK);
  }
  void TearDown() override {
    // Runs first, so that the last steps of cancelled processes are done before the listener goes
    // and the next test resets the doubles.
    DrainBackground();
    if (mService && mListener) mService->RemoveListener(mListener);
  }

  // With an empty extension the property is not set at all. The extension matters to the subject
  // that the service builds from file names.
  nsCOMPtr<ovIResource> File(const char* aName, const char* aExtension = "") {
    nsCOMPtr<ovIResource> file = PeerStore::Make("File");
    EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
    if (*aExtension) {
      EXPECT_EQ(file->SetProperty(nsCString("OriginalExtension"), nsCString(aExtension)), NS_OK);
    }
    EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    return file;
  }

  // A resource's id is itself a valid URI, so it can be passed to the service as something to
  // share.
  nsCOMPtr<nsIURI> UriOf(ovIResource* aResource) {
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(IdOf(aResource).c_str())), NS_OK);
    return uri;
  }

  // Starts the job and returns its message record; the outcome is known only after WaitForEnd. An
  // empty subject leaves it to the service to make one from the names of the files.
  nsCOMPtr<ovIResource> Share(const std::vector<nsCOMPtr<ovIResource>>& aPeers,
                              const std::vector<nsCOMPtr<ovIResource>>& aRoots, const char* aSubject = "") {
    std::vector<nsCOMPtr<nsISupports>> peers(aPeers.begin(), aPeers.end());
    std::vector<nsCOMPtr<nsISupports>> uris;
    for (const auto& root : aRoots) uris.emplace_back(UriOf(root));
    nsCOMPtr<nsISimpleEnumerator> peerList = new Enumerator(peers);
    nsCOMPtr<nsISimpleEnumerator> uriList = new Enumerator(uris);
    nsCOMPtr<ovIResource> message;
    EXPECT_EQ(mService->Share(peerList, uriList, nsCString(aSubject), nsCString("body"), getter_AddRefs(message)),
              NS_OK);
    return message;
  }

  // Compares the running total mEnds with aEnds. A test that shares more than once must set mEnds
  // back to 0 first, or the wait would return at once on the earlier end.
  bool WaitForEnd(int aEnds = 1) {
    return ovtest::SpinUntil([&] { return mListener->mEnds >= aEnds; });
  }

  ovUriShareService* mService = nullptr;
  nsRefPtr<Listener> mListener;
};

TEST_F(ShareJobTest, AShareGoesThroughImportShareAndMailAndEmptiesItsLists) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  // Carol stands for the recipients that are reached by mail. Bob has an outside mail address too
  // and must still get no mail.
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@unregistered.users.test", "", "carol@example.test");
  nsCOMPtr<ovIResource> message = Share({bob, carol}, {File("a", "jpg"), File("b")});
  ASSERT_TRUE(message);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_OK);
  EXPECT_TRUE(mListener->mMailSent);
  EXPECT_EQ(mListener->mBegins, 1);
  nsCOMPtr<ovIResource> metadata = Metadata(message);
  // An empty Progress marks a finished record, which a later restore leaves alone.
  EXPECT_EQ(Property(metadata, "Progress"), "");
  EXPECT_TRUE(Values(metadata, "RemainingUris").empty());
  EXPECT_TRUE(Values(metadata, "RemainingPeers").empty());
  EXPECT_EQ(Attached(message), (std::vector<std::string>{"a", "b"}));
  // The subject made by the service joins the names with ", " and adds an extension where one is
  // set: "a" with "jpg" and "b" without give "a.jpg, b".
  EXPECT_EQ(Property(message, "Subject"), "a.jpg, b");
  // A unit is started for both recipients; the mail to carol comes in addition to hers, not in its
  // place.
  EXPECT_EQ(Doubles::Shares()->Shared(),
            (std::vector<std::string>{"bob@users.test", "carol@unregistered.users.test"}));
  EXPECT_EQ(Doubles::Mail()->Recipients(), (std::vector<std::string>{"carol@unregistered.users.test"}));
  EXPECT_EQ(Doubles::Hasher()->Hashed(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ShareJobTest, AnEmailRecipientStaysListedUntilTheMailWent) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@unregistered.users.test", "", "carol@example.test");
  // Makes the mail fail while both units succeed, so that the two ways of serving a recipient can
  // be told apart in the record.
  Doubles::Mail()->mResult = NS_ERROR_FAILURE;
  nsCOMPtr<ovIResource> message = Share({bob, carol}, {File("a")});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_ERROR_FAILURE);
  EXPECT_FALSE(mListener->mMailSent);
  EXPECT_EQ(Doubles::Mail()->Mails(), 1);
  // Bob leaves the list when his unit succeeds. Carol's successful unit is not enough: she stays
  // until the mail has gone out.
  EXPECT_EQ(Values(Metadata(message), "RemainingPeers"), (std::vector<std::string>{IdOf(carol)}))
      << "bob was served, carol's mail did not go";
}

TEST_F(ShareJobTest, AShareWithoutUrisGoesStraightToTheRecipients) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  // The hasher's run count is not reset between tests, so the test compares with a starting value.
  const int hashed = Doubles::Hasher()->Runs();
  nsCOMPtr<ovIResource> message = Share({bob}, {}, "nothing attached");
  ASSERT_TRUE(message);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_OK);
  // The hashing step runs even with nothing attached: one more run, with an empty list.
  EXPECT_EQ(Doubles::Hasher()->Runs(), hashed + 1);
  EXPECT_TRUE(Doubles::Hasher()->Hashed().empty());
  EXPECT_EQ(Doubles::Shares()->Shared(), (std::vector<std::string>{"bob@users.test"}));
  EXPECT_TRUE(Attached(message).empty());
  EXPECT_EQ(Property(Metadata(message), "Progress"), "");
}

TEST_F(ShareJobTest, AGivenSubjectIsKept) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  nsCOMPtr<ovIResource> message = Share({bob}, {File("x")}, "my holiday");
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Property(message, "Subject"), "my holiday");
  EXPECT_EQ(Doubles::Mail()->Mails(), 0) << "no e-mail recipient";
  EXPECT_FALSE(mListener->mMailSent);
}

// Each case gives bob's unit one result while dave's succeeds. The result decides two things
// separately: whether bob stays in RemainingPeers, and whether Progress stays set so that the
// record can be taken up again.
TEST_F(ShareJobTest, FailedRecipientsStayListedAndFailTheShare) {
  struct Case {
    const char* mWhat;
    nsresult mUnit;
    // What the listener is told, which need not be the unit's own result: NS_ERROR_NET_RESET ends
    // the share as NS_ERROR_FAILURE, and a refusal ends it as NS_OK.
    nsresult mEnd;
    bool mBobListed;
    const char* mProgress;
  } cases[] = {
      {"a refusal counts as served", NS_ERROR_ABORT, NS_OK, false, ""},
      {"a plain failure ends the share", NS_ERROR_FAILURE, NS_ERROR_FAILURE, true, ""},
      {"a network failure is tried again later", NS_ERROR_NET_RESET, NS_ERROR_FAILURE, true, "Share"},
  };
  for (const Case& c : cases) {
    PeerStore::Clear("Message");
    // Bob and dave are stored again in each round, so the earlier ones are removed first.
    PeerStore::Clear("Peer");
    Doubles::Shares()->Reset();
    mListener->mEnds = 0;
    nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
    nsCOMPtr<ovIResource> dave = PeerStore::StorePeer("dave@users.test", "Dave", "dave@example.test");
    Doubles::Shares()->SetResult("bob@users.test", c.mUnit);
    nsCOMPtr<ovIResource> message = Share({bob, dave}, {File("f")});
    ASSERT_TRUE(WaitForEnd()) << c.mWhat;
    EXPECT_EQ(mListener->mCondition, c.mEnd) << c.mWhat;
    nsCOMPtr<ovIResource> metadata = Metadata(message);
    std::vector<std::string> expected;
    if (c.mBobListed) expected.push_back(IdOf(bob));
    // Dave must not be listed in any of the cases: one recipient's failure does not keep the
    // others from being served.
    EXPECT_EQ(Values(metadata, "RemainingPeers"), expected) << c.mWhat;
    EXPECT_EQ(Property(metadata, "Progress"), c.mProgress) << c.mWhat;
  }
  // The network case leaves a record at "Share", which a restore would resume.
  PeerStore::Clear("Message");
}

// The uploads to external storage rely on this: a share that a peer's unit
// failed still tells its listeners that its mail went out.
TEST_F(ShareJobTest, AFailedUnitFailsTheShareButItsEndStillSaysTheMailWent) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@unregistered.users.test", "", "carol@example.test");
  // Bob's failure decides the condition of the share, but the job must still go on to the mail
  // step for carol.
  Doubles::Shares()->SetResult("bob@users.test", NS_ERROR_FAILURE);
  nsCOMPtr<ovIResource> message = Share({bob, carol}, {File("f")});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_ERROR_FAILURE);
  EXPECT_EQ(Doubles::Mail()->Recipients(), (std::vector<std::string>{"carol@unregistered.users.test"}));
  EXPECT_TRUE(mListener->mMailSent);
}

TEST_F(ShareJobTest, FiveRecipientsNeverRunMoreThanThreeUnits) {
  std::vector<nsCOMPtr<ovIResource>> peers;
  for (const char* name : {"p1@users.test", "p2@users.test", "p3@users.test", "p4@users.test", "p5@users.test"})
    peers.push_back(PeerStore::StorePeer(name, name, "x@example.test"));
  nsCOMPtr<ovIResource> message = Share(peers, {File("f")});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_OK);
  // The number is compared and not the order, because units that run side by side may be recorded
  // in a varying order.
  EXPECT_EQ(Doubles::Shares()->Shared().size(), 5u);
  // An upper bound only, since units that end quickly may never overlap as far as the limit
  // allows.
  EXPECT_LE(Doubles::Shares()->MostRunning(), 3);
  EXPECT_TRUE(Values(Metadata(message), "RemainingPeers").empty());
}

TEST_F(ShareJobTest, WaitingForTheNetworkIsProgressAndTheShareGoesOnAtNetworkUp) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  // Set before the share starts, so that the job finds no network when it gets to the recipients.
  Doubles::Online()->mState = ovIOnlineService::STATE_IDLE;
  const int hashed = Doubles::Hasher()->Runs();
  nsCOMPtr<ovIResource> message = Share({bob}, {File("f")});
  // The job leaves the queue once it waits.
  ASSERT_TRUE(ovtest::SpinUntil([&] {
    // Starts at 1 so that a failed GetShareCount is not taken for an empty queue.
    PRUint32 count = 1;
    mService->GetShareCount(&count);
    return Doubles::Hasher()->Runs() > hashed && count == 0 && mListener->mProgress > 0;
  }));
  EXPECT_EQ(mListener->mEnds, 0) << "waiting is no end";
  // The record stays at the step it waits for, so the share can go on from there.
  EXPECT_EQ(Property(Metadata(message), "Progress"), "Share");
  EXPECT_TRUE(Doubles::Shares()->Shared().empty());
  // The state changes before the notification; otherwise a job started by it could find itself
  // offline and wait again.
  Doubles::Online()->mState = ovIOnlineService::STATE_BOUND;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  // Goes through the observer service and not straight to OnNetworkUp, so the service's
  // registration for the topic is tested as well.
  ASSERT_EQ(observers->NotifyObservers(nullptr, "ovelandi-network-up", nullptr), NS_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_OK);
  // One run came before the wait and one after it: a job taken up again hashes its files anew
  // before it sends them.
  EXPECT_EQ(Doubles::Hasher()->Runs(), hashed + 2) << "hashed again after network-up";
  EXPECT_EQ(Doubles::Shares()->Shared(), (std::vector<std::string>{"bob@users.test"}));
  EXPECT_EQ(Property(Metadata(message), "Progress"), "");
  // Ends the online period, so that the next test's first OnNetworkUp can schedule a restore of
  // its own.
  mService->OnPreWorkOffline();
}

// A record as a stopped run left it after the first of two URIs: the
// restore queues it again and the job imports only the second.
TEST_F(ShareJobTest, ARestoredRecordResumesWithTheUrisLeft) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  nsCOMPtr<ovIResource> first = File("first");
  nsCOMPtr<ovIResource> second = File("second");
  nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
  ASSERT_EQ(PeerStore::Source()->Persist(message), NS_OK);
  nsCOMPtr<ovIResource> attachments;
  ASSERT_EQ(message->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
            NS_OK);
  nsCOMPtr<ovIResourceValueEditor> items;
  ASSERT_EQ(attachments->GetPropertyEditor(nsCString("Item"), getter_AddRefs(items)), NS_OK);
  // The first file is already attached and no longer in RemainingUris, which is how the record
  // shows that its import is done.
  ASSERT_EQ(items->AddValue(nsCString(IdOf(first).c_str())), NS_OK);
  nsCOMPtr<ovIResource> metadata = Metadata(message);
  ASSERT_EQ(metadata->SetProperty(nsCString("Progress"), nsCString("Import")), NS_OK);
  nsCOMPtr<ovIResourceValueEditor> editor;
  ASSERT_EQ(metadata->GetPropertyEditor(nsCString("RemainingUris"), getter_AddRefs(editor)), NS_OK);
  ASSERT_EQ(editor->AddValue(nsCString(IdOf(second).c_str())), NS_OK);
  // The editor variable is used again: getter_AddRefs releases the editor for RemainingUris before
  // the new one is stored.
  ASSERT_EQ(metadata->GetPropertyEditor(nsCString("RemainingPeers"), getter_AddRefs(editor)), NS_OK);
  ASSERT_EQ(editor->AddValue(nsCString(IdOf(bob).c_str())), NS_OK);
  // A finished record beside it is not restored.
  nsCOMPtr<ovIResource> done = PeerStore::Make("Message");
  ASSERT_EQ(PeerStore::Source()->Persist(done), NS_OK);
  ASSERT_EQ(Metadata(done)->SetProperty(nsCString("Progress"), nsCString("")), NS_OK);

  ASSERT_EQ(mService->OnNetworkUp(), NS_OK);
  // Calls the restore directly instead of waiting out the delay that OnNetworkUp has scheduled.
  ASSERT_EQ(mService->OnTimer("", nullptr), NS_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_OK);
  EXPECT_EQ(mListener->mBegins, 1) << "only the unfinished record";
  // The second file is appended to what was there, and the first is not attached a second time.
  EXPECT_EQ(Attached(message), (std::vector<std::string>{"first", "second"}));
  // Hashing covers the whole attachment list, including the file imported before the stop, while
  // the import took just the remaining URI.
  EXPECT_EQ(Doubles::Hasher()->Hashed(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(Values(metadata, "RemainingUris").empty());
  EXPECT_TRUE(Values(metadata, "RemainingPeers").empty());
  EXPECT_EQ(Property(metadata, "Progress"), "");
  mService->OnPreWorkOffline();
}

TEST_F(ShareJobTest, ARecordRestoredAtEmailOnlyMailsItsEmailRecipients) {
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@unregistered.users.test", "", "carol@example.test");
  nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
  ASSERT_EQ(PeerStore::Source()->Persist(message), NS_OK);
  nsCOMPtr<ovIResource> metadata = Metadata(message);
  // A record at this step goes straight to the mail, so the recipients' units must not run again.
  ASSERT_EQ(metadata->SetProperty(nsCString("Progress"), nsCString("Email")), NS_OK);
  nsCOMPtr<ovIResourceValueEditor> editor;
  ASSERT_EQ(metadata->GetPropertyEditor(nsCString("RemainingPeers"), getter_AddRefs(editor)), NS_OK);
  ASSERT_EQ(editor->AddValue(nsCString(IdOf(carol).c_str())), NS_OK);
  ASSERT_EQ(mService->OnNetworkUp(), NS_OK);
  ASSERT_EQ(mService->OnTimer("", nullptr), NS_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_OK);
  EXPECT_TRUE(Doubles::Shares()->Shared().empty()) << "only the mail";
  EXPECT_EQ(Doubles::Mail()->Recipients(), (std::vector<std::string>{"carol@unregistered.users.test"}));
  EXPECT_TRUE(Values(metadata, "RemainingPeers").empty());
  mService->OnPreWorkOffline();
}

// A step name the job does not know must end the record rather than leave it: with Progress still
// set, it would be restored and fail again in later online periods.
TEST_F(ShareJobTest, AnUnknownProgressFinishesTheRecord) {
  nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
  ASSERT_EQ(PeerStore::Source()->Persist(message), NS_OK);
  ASSERT_EQ(Metadata(message)->SetProperty(nsCString("Progress"), nsCString("Bogus")), NS_OK);
  ASSERT_EQ(mService->OnNetworkUp(), NS_OK);
  ASSERT_EQ(mService->OnTimer("", nullptr), NS_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(mListener->mCondition, NS_ERROR_UNEXPECTED);
  EXPECT_EQ(Property(Metadata(message), "Progress"), "");
  mService->OnPreWorkOffline();
}

// Cancel comes from the user interface's thread while the job's steps
// run on the pool: a thread cancels in a tight loop from the moment the
// share is queued until it has ended.
TEST_F(ShareJobTest, CancelRacingTheStepsEndsTheShareOnceAndClearsTheRecord) {
  const int kRounds = 20;
  std::vector<nsCOMPtr<ovIResource>> peers;
  for (const char* name : {"p1@users.test", "p2@users.test", "p3@users.test", "p4@users.test"})
    peers.push_back(PeerStore::StorePeer(name, name, "x@example.test"));
  for (int round = 0; round < kRounds; ++round) {
    mListener->mEnds = 0;
    std::vector<nsCOMPtr<ovIResource>> roots;
    // Six files and four recipients give the job many steps, so that over the rounds the cancel
    // can strike at different points.
    for (int i = 0; i < 6; ++i) roots.push_back(File("f"));
    std::atomic<bool> stop{false};
    std::atomic<int> cancels{0};
    // Started before Share, so it is already looping when the job is queued. It gets the service
    // for itself and does not touch the fixture's members.
    std::thread canceller([&] {
      nsCOMPtr<ovIUriShareService> service = do_GetService(OV_URISHARESERVICE_CONTRACTID);
      while (!stop.load()) {
        nsCOMPtr<ovIUriShare> active;
        // There may be no active share before the job is queued or after it has ended; both just
        // mean another turn of the loop.
        if (service && NS_SUCCEEDED(service->GetActiveShare(getter_AddRefs(active))) && active) {
          // The same job is cancelled many times over, and repeated calls must succeed too. The
          // reference in active keeps the share alive if it ends during the call.
          EXPECT_EQ(active->Cancel(NS_ERROR_ABORT), NS_OK);
          ++cancels;
        }
      }
    });
    nsCOMPtr<ovIResource> message = Share(peers, roots);
    // The result is kept and asserted after the join. An ASSERT here would return while the thread
    // is still joinable, and the destructor of a joinable std::thread ends the program.
    const bool ended = WaitForEnd();
    stop = true;
    canceller.join();
    ASSERT_TRUE(ended) << "round " << round;
    // NS_OK is accepted as well, because the share may finish before a cancel takes hold.
    EXPECT_TRUE(mListener->mCondition == NS_ERROR_ABORT || mListener->mCondition == NS_OK)
        << std::hex << mListener->mCondition;
    EXPECT_EQ(Property(Metadata(message), "Progress"), "") << "round " << round;
    // Starts at a value other than 0, so the wait below can't succeed on an untouched variable.
    PRUint32 count = 99;
    ASSERT_TRUE(ovtest::SpinUntil([&] { return NS_SUCCEEDED(mService->GetShareCount(&count)) && count == 0; }));
    // Lets the cancelled processes run their last steps, so that they don't reach into the next
    // round.
    DrainBackground();
  }
}

// The timer as the service sees it: the service's own schedulings are
// recorded and held (the test fires them), everything else goes to the
// real timer.
class RestoreHandle final : public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Cancel() override {
    // Just notes the call. Nothing is pending behind the handle, since the double does not
    // schedule the restore with the real timer.
    mCancelled = true;
    return NS_OK;
  }
  bool mCancelled = false;

 private:
  ~RestoreHandle() = default;
};

NS_IMPL_ISUPPORTS(RestoreHandle, ovITimerHandle)

class TimerDouble final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  TimerDouble(ovITimer* aReal, nsISupports* aService) : mReal(aReal), mService(aService) {}
  NS_IMETHOD PostEventDelayed(PRUint32 aMs, nsIEventQueue* aQueue, PLEvent* aEvent, ovITimerHandle** aHandle) override {
    return mReal->PostEventDelayed(aMs, aQueue, aEvent, aHandle);
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32 aMs, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                             ovITimerHandle** aHandle) override {
    // Compared as nsISupports because that pointer identifies the object whichever interface it
    // came through. mService has to be obtained by QueryInterface as well.
    nsCOMPtr<nsISupports> callback = do_QueryInterface(aCallback);
    if (callback != mService) return mReal->ScheduleOnTimer(aMs, aQueue, aCallback, aHandle);
    mDelays.push_back(aMs);
    nsRefPtr<RestoreHandle> handle = new RestoreHandle();
    // The double keeps its own reference, so the test can still read mCancelled after the service
    // has dropped the handle.
    mHandles.push_back(handle);
    // The caller may pass no place for the handle; if it does, it receives its own reference.
    if (aHandle) NS_ADDREF(*aHandle = handle);
    return NS_OK;
  }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32 aMs, nsIEventQueue* aQueue, ovITimerCallback* aCallback, const char* aName,
                                     nsISupports* aSubject, ovITimerHandle** aHandle) override {
    return mReal->ScheduleOnTimerWithName(aMs, aQueue, aCallback, aName, aSubject, aHandle);
  }
  NS_IMETHOD Stop() override { return mReal->Stop(); }

  std::vector<PRUint32> mDelays;
  std::vector<nsRefPtr<RestoreHandle>> mHandles;

 private:
  ~TimerDouble() = default;
  nsCOMPtr<ovITimer> mReal;
  nsCOMPtr<nsISupports> mService;
};

NS_IMPL_ISUPPORTS(TimerDouble, ovITimer)

TEST_F(ShareJobTest, OneRestoreIsScheduledTenSecondsAfterEachOnlinePeriodsFirstNetworkUp) {
  // Fetched before the double takes over the contract id, both to pass other callers' timers on
  // and to put it back at the end.
  nsCOMPtr<ovITimer> real = do_GetService(OV_TIMER_CONTRACTID);
  ASSERT_TRUE(real);
  nsCOMPtr<nsISupports> service = do_QueryInterface(static_cast<ovIUriShareService*>(mService));
  nsRefPtr<TimerDouble> timer = new TimerDouble(real, service);
  ASSERT_EQ(restest::RegisterDouble(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(timer)), NS_OK);
  // Ends an online period that may still be open from earlier, so that the next OnNetworkUp counts
  // as the first of a new one.
  mService->OnPreWorkOffline();
  ASSERT_EQ(mService->OnNetworkUp(), NS_OK);
  ASSERT_EQ(mService->OnNetworkUp(), NS_OK);
  // The delay is in milliseconds. One entry after two calls shows that the second call found the
  // period already begun.
  EXPECT_EQ(timer->mDelays, (std::vector<PRUint32>{10000})) << "a second network-up schedules nothing";
  ASSERT_EQ(mService->OnPreWorkOffline(), NS_OK);
  ASSERT_EQ(timer->mHandles.size(), 1u);
  EXPECT_TRUE(timer->mHandles[0]->mCancelled) << "work offline within the delay cancels the restore";
  ASSERT_EQ(mService->OnNetworkUp(), NS_OK);
  // mDelays keeps growing over the test, so the second entry is the restore of the new online
  // period.
  EXPECT_EQ(timer->mDelays, (std::vector<PRUint32>{10000, 10000})) << "the next online period restores again";
  EXPECT_FALSE(timer->mHandles[1]->mCancelled);
  // Cancels the second restore while its handle still belongs to the double, before the real timer
  // is registered again.
  mService->OnPreWorkOffline();
  // The real timer again for the tests after this one.
  ASSERT_EQ(restest::RegisterDouble(OV_TIMER_CONTRACTID, real), NS_OK);
}

}  // namespace
