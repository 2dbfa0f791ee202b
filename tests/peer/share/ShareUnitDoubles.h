// Stand-ins for the share unit tests: a packet channel whose
// acknowledgements the test gives, a source service and a progress sink
// that write into one journal.
#ifndef OV_TESTS_PEER_SHARE_SHAREUNITDOUBLES_H_
#define OV_TESTS_PEER_SHARE_SHAREUNITDOUBLES_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIPacketChannelService.h"
#include "ovIResource.h"
#include "ovISourceService.h"
#include "ovIXmlPacket.h"

namespace sharetest {

// Upper bound for WaitFor. A wait ends as soon as its condition is seen to hold, so only a test
// whose event never comes spends the full 60 seconds, and then it fails instead of hanging.
const auto kDeadline = std::chrono::seconds(60);

// What happened, in order, across the runner's and the test's threads.
struct Journal {
  // Guards all the fields below, since the doubles write them from the runner's thread while the
  // test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<nsCOMPtr<ovIXmlPacket>> packets;
  // Runs parallel to packets and reliabilities: Send appends to all three under one lock, so the
  // same index means the same packet.
  std::vector<nsCOMPtr<ovIPacketStatusListener>> listeners;
  std::vector<std::string> calls;
  // The doubles only read this. The test has to raise it as it acknowledges packets through
  // listeners, or the outstanding count keeps growing.
  size_t acked = 0;
  size_t maxOutstanding = 0;
  bool closed = false;
  nsresult closeResult = NS_OK;
  bool finished = false;
  nsresult finishResult = NS_OK;
  nsCOMPtr<nsISupports> finishItem;
  std::vector<PRUint32> reliabilities;

  // Takes the mutex itself and must not be called with it held, because std::mutex is not
  // recursive. Send, which already holds it, appends to events directly.
  void Add(const std::string& aEvent) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(aEvent);
    changed.notify_all();
  }
  // The predicate runs with the mutex held, so it can read the fields directly but must not call
  // Add. The result is false when the deadline passes and the predicate still does not hold.
  template <typename Pred>
  bool WaitFor(Pred aPred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kDeadline, aPred);
  }
};

// The id comes from the resource set as the packet's context, not from its XML. A packet with no
// resource as context gives "", and its journal entry is then just "send ".
inline std::string IdOfPacket(ovIXmlPacket* aPacket) {
  nsCOMPtr<nsISupports> context;
  aPacket->GetContext(getter_AddRefs(context));
  nsCOMPtr<ovIResource> resource = do_QueryInterface(context);
  nsCString id;
  if (resource) resource->GetId(id);
  return id.get();
}

// Accepts each packet and reports success at once, but never calls a listener. Acknowledgement is
// left to the test, which can thus hold a sender at its limit of open packets.
class FakeChannel final : public ovIPacketOutputChannel {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeChannel(Journal* aJournal) : mJournal(aJournal) {}
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) override {
    return Send(aPacket, aListener, aReliability);
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) override {
    std::lock_guard<std::mutex> lock(mJournal->mutex);
    mJournal->packets.push_back(aPacket);
    mJournal->listeners.push_back(aListener);
    mJournal->reliabilities.push_back(aReliability);
    mJournal->events.push_back("send " + IdOfPacket(aPacket));
    // The packet just added is included: with five sent and two acknowledged, three are
    // outstanding. maxOutstanding keeps the highest value seen, which lets a test check the size
    // of a send window.
    const size_t outstanding = mJournal->packets.size() - mJournal->acked;
    if (outstanding > mJournal->maxOutstanding) mJournal->maxOutstanding = outstanding;
    mJournal->changed.notify_all();
    return NS_OK;
  }
  NS_IMETHOD Call(const nsACString& aNamespace) override {
    std::lock_guard<std::mutex> lock(mJournal->mutex);
    mJournal->calls.push_back(nsCString(aNamespace).get());
    return NS_OK;
  }
  // The flag and its result change under one lock, so a waiter that sees closed also sees the
  // matching closeResult.
  NS_IMETHOD Close(nsresult aResult) override {
    std::lock_guard<std::mutex> lock(mJournal->mutex);
    mJournal->closed = true;
    mJournal->closeResult = aResult;
    mJournal->changed.notify_all();
    return NS_OK;
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerName(nsACString& aResult) override {
    aResult.AssignLiteral("bob@users.test");
    return NS_OK;
  }

 private:
  ~FakeChannel() = default;
  // Borrowed: the journal has to outlive the channel and any runner that still sends through it.
  Journal* mJournal;
};


// mJournal has to be set before a channel is opened, because the channel copies the pointer and
// uses it on its first packet.
class FakeChannelService final : public ovIPacketChannelService {
 public:
  NS_DECL_ISUPPORTS
  Journal* mJournal = nullptr;
  std::string mOpenedFor;
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_CHANNEL_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Each call creates a new channel on the shared journal, and the caller owns the reference.
  // mOpenedFor keeps only the latest peer name.
  NS_IMETHOD OpenChannel(const nsACString& aPeerName, PRBool, ovIPacketOutputChannel** aResult) override {
    mOpenedFor = nsCString(aPeerName).get();
    NS_ADDREF(*aResult = new FakeChannel(mJournal));
    return NS_OK;
  }

 private:
  ~FakeChannelService() = default;
};


class FakeSourceService final : public ovISourceService {
 public:
  NS_DECL_ISUPPORTS
  Journal* mJournal = nullptr;
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_SOURCE_EXCHANGE_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DisvalueSource(const nsACString&) override { return NS_OK; }
  NS_IMETHOD AddSource(ovIResource*, const nsACString&) override { return NS_OK; }
  // A null sender is accepted and shown in the journal as "source without channel " plus the id,
  // so a test can tell it from a normal update. As these entries go into the same list as the
  // sends, their relative order can be checked.
  NS_IMETHOD SendSourceUpdate(ovIPacketSender* aSender, ovIResource* aResource) override {
    nsCString id;
    aResource->GetId(id);
    mJournal->Add(std::string(aSender ? "source " : "source without channel ") + id.get());
    return NS_OK;
  }
  NS_IMETHOD GetSourceProvider(ovIResource*, ovISourceProvider**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~FakeSourceService() = default;
};


// Turns the progress of a process into journal entries and keeps its final result; OnBegin leaves
// no trace.
class Sink final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  explicit Sink(Journal* aJournal) : mJournal(aJournal) {}
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override { return NS_OK; }
  // An item that is null or not a resource is still recorded, as "progress " with no id after it.
  NS_IMETHOD OnProgress(nsISupports*, nsISupports* aItem, PRInt64, PRInt64) override {
    nsCOMPtr<ovIResource> resource = do_QueryInterface(aItem);
    nsCString id;
    if (resource) resource->GetId(id);
    mJournal->Add(std::string("progress ") + id.get());
    return NS_OK;
  }
  // Sets result and item under the same lock as finished, so a test that waits for finished can
  // rely on both. The item is held by a strong reference and stays usable after the process is
  // gone.
  NS_IMETHOD OnFinish(nsISupports*, nsISupports* aItem, nsresult aCondition) override {
    std::lock_guard<std::mutex> lock(mJournal->mutex);
    mJournal->finished = true;
    mJournal->finishResult = aCondition;
    mJournal->finishItem = aItem;
    mJournal->changed.notify_all();
    return NS_OK;
  }

 private:
  ~Sink() = default;
  Journal* mJournal;
};


}  // namespace sharetest

#endif  // OV_TESTS_PEER_SHARE_SHAREUNITDOUBLES_H_
