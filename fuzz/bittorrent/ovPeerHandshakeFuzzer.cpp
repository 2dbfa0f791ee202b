// The handshake in both roles fed arbitrary bytes in random slices: it
// ends at most once (handed over or failed), the connector's first 68
// bytes are its own handshake, the acceptor never writes past the
// handshake and one error message, and the time-out fires harmlessly.
#include <cstdint>
#include <string>
#include <vector>

#include "WireTestSupport.h"
#include "bittorrent/src/ovBTPeerConnectionHandler.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovITimerHandle.h"
#include "plevent.h"

using btfuzz::Check;

namespace {

// Keeps the one time-out event; the fuzzer fires it by hand.
class HeldTimer final : public ovITimer, public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD PostEventDelayed(PRUint32, nsIEventQueue*, PLEvent* aEvent, ovITimerHandle** aHandle) override {
    // One event is held at a time: posting a second destroys the first, which will then never run.
    // mEvent is owned here until Fire or Drop destroys it.
    Drop();
    mEvent = aEvent;
    // The timer serves as its own handle, so cancelling through the handle lands in Drop. The cast
    // picks the ovITimerHandle base, and the reference added belongs to the caller.
    NS_ADDREF(*aHandle = static_cast<ovITimerHandle*>(this));
    return NS_OK;
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32, nsIEventQueue*, ovITimerCallback*, ovITimerHandle**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32, nsIEventQueue*, ovITimerCallback*, const char*, nsISupports*,
                                     ovITimerHandle**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Stop() override {
    Drop();
    return NS_OK;
  }
  NS_IMETHOD Cancel() override {
    Drop();
    return NS_OK;
  }
  void Fire() {
    PLEvent* event = mEvent;
    // Cleared before the handler runs: a handler that cancels its time-out then finds nothing to
    // drop, and the event is destroyed just once, below. An event posted from inside the handler
    // is kept for later.
    mEvent = nullptr;
    if (!event) return;
    event->handler(event);
    PL_DestroyEvent(event);
  }
  void Drop() {
    PLEvent* event = mEvent;
    mEvent = nullptr;
    if (event) PL_DestroyEvent(event);
  }

 private:
  ~HeldTimer() { Drop(); }
  PLEvent* mEvent = nullptr;
};

NS_IMPL_ISUPPORTS(HeldTimer, ovITimer, ovITimerHandle)

void Pump(bttest::FakeInput* aIn, bttest::FakeOutput* aOut) {
  // One callback can make the other stream ready, so rounds go on until neither fires. The bound
  // turns a pair that keeps waking itself into a failed check instead of a hang.
  for (int i = 0; i < 100000; ++i) {
    bool fired = aOut->FireIfReady();
    // FireIfReady stands on the left of || so that the input gets its turn even when the output
    // has fired.
    fired = aIn->FireIfReady() || fired;
    if (!fired) return;
  }
  Check(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  if (aSize < 2 || aSize > 4096) return 0;
  // The timer and the event queue below are made once and shared by all inputs, so nothing may
  // stay pending in them when an input ends.
  static nsRefPtr<HeldTimer> sTimer = new HeldTimer();
  ovBTPeerConnectionHandler::SetTimerForTesting(sTimer);
  // First byte: role, named or not, torrent known, product tracked, time-out.
  const uint8_t mode = aData[0];
  // Slice sizes derive from the first byte alone, so the same input is cut the same way on every
  // run.
  uint32_t seed = mode;
  std::string bytes(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  nsRefPtr<bttest::HandshakeTorrent> torrent = new bttest::HandshakeTorrent();
  torrent->mProductTracked = mode & 8;
  nsRefPtr<ovBTPeerConnectionHandler> handler = new ovBTPeerConnectionHandler();
  nsRefPtr<bttest::HandshakeClient> client = new bttest::HandshakeClient();
  if (mode & 4) client->mTorrent = torrent;
  const bool connecting = mode & 1;
  const bool named = mode & 2;
  bttest::FakeInput* in = torrent->mIn;
  bttest::FakeOutput* out = torrent->mOut;
  nsresult rv;
  // The handler wants an event queue; the fake streams call back without it.
  static nsCOMPtr<nsIEventQueue> sQueue;
  if (!sQueue) {
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    Check(service != nullptr);
    service->CreateThreadEventQueue();
    Check(NS_SUCCEEDED(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(sQueue))) && sQueue);
  }
  if (connecting) {
    // The second mode bit depends on the role: here it goes in negated as a flag, while an
    // incoming handler gets "peer" or an empty name.
    rv = handler->InitOutgoing(nsCString("127.0.0.1:1@internet"),
                               nsCString("2222222222222222222222222222222222222222"), !named, sQueue, torrent);
  } else {
    rv = handler->InitIncoming(nsCString(named ? "peer" : ""), static_cast<nsIAsyncInputStream*>(in), in, out,
                               sQueue, client);
  }
  Check(NS_SUCCEEDED(rv));
  Pump(in, out);
  size_t pos = 0;
  // Without the time-out bit the mark is the largest size_t, which pos cannot reach. With it, 10
  // bytes give 5, and the first slice to bring pos to 5 or beyond fires the timer.
  const size_t fireAt = (mode & 16) ? bytes.size() / 2 : size_t(-1);
  bool fired = false;
  while (pos < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    // A slice is 1 to 23 bytes, cut short by what is left. For mode 1 the seed becomes 1103527590,
    // its upper half is 16838, 16838 % 23 is 2, and the slice is 3 bytes.
    size_t n = std::min<size_t>(bytes.size() - pos, 1 + (seed >> 16) % 23);
    in->Feed(bytes.substr(pos, n));
    pos += n;
    if (!fired && pos >= fireAt) {
      fired = true;
      // Fired between Feed and Pump, so the time-out meets a slice that has not been pumped yet.
      sTimer->Fire();
    }
    Pump(in, out);
  }
  const size_t ends = torrent->mAdded.size() + torrent->mFailures.size();
  Check(ends <= 1);
  std::string written = out->Take();
  if (connecting) {
    Check(written.size() >= 68 || in->ClosedByUs());
    // The peer ID is the handshake's last 20 bytes, after 1 length byte, 19 of protocol name, 8
    // reserved and 20 of info hash: 48 in all. A shorter write is accepted only if our side closed
    // the input.
    if (written.size() >= 68) Check(written.substr(48, 20) == torrent->mOwnID);
  } else {
    Check(written.size() <= 68 + 5 + 64);
  }
  // Teardown runs in this order: close what was handed over, pump the callbacks this causes, then
  // clear both streams' waiters and the held event, so that none of them reaches into the next
  // input.
  for (auto& connection : torrent->mConnections) connection->Close();
  Pump(in, out);
  in->AsyncWait(nullptr, 0, 0, nullptr);
  out->AsyncWait(nullptr, 0, 0, nullptr);
  sTimer->Drop();
  return 0;
}
