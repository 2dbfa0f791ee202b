// Local datagrams reaching the polling loop's control port. Each input is
// a run of datagrams (a length byte, then that many bytes); they arrive
// while the loop runs and serves real requests (a wait and its cancel on
// a port of the fuzzer's). No datagram of the input is an index the loop
// handed out, so the first one must end the loop with NS_ERROR_FAILURE;
// the requests before it are answered, nothing is taken as a message.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "NetworkPlatform.h"
#include "nsISupportsImpl.h"
#include "ovIMFPSocketWrapper.h"
#include "ovMFPTestCallback.h"
#include "p2p/mfp/base/ovMFPConfig.h"
#include "p2p/mfp/base/ovMFPPollingLoop.h"
#include "tests/p2p/mfp/base/MFPRefusingDoubles.h"

namespace {

// Gives the loop its instance and configuration; nothing else is asked.
class ServiceDouble final : public mfpbase::RefusingMFPService {
 public:
  NS_DECL_ISUPPORTS
  ServiceDouble(MFP_instance_h aInstance, ovIMFPConfig* aConfig) : mInstance(aInstance), mConfig(aConfig) {}
  NS_IMETHOD GetMFPInstance(MFP_instance_h* aInstance) override {
    *aInstance = mInstance;
    return NS_OK;
  }
  NS_IMETHOD GetConfig(ovIMFPConfig** aConfig) override {
    NS_ADDREF(*aConfig = mConfig.get());
    return NS_OK;
  }

 private:
  // Private, so that the object can only live on the heap and end with its last reference.
  ~ServiceDouble() = default;
  // A borrowed handle: World creates the instance and never destroys it.
  MFP_instance_h mInstance;
  nsCOMPtr<ovIMFPConfig> mConfig;
};
NS_IMPL_ISUPPORTS(ServiceDouble, ovIMFPService)

// A light-weight port as the loop's item; counts what it is told.
class Item final : public mfpbase::RefusingPollableItem {
 public:
  NS_DECL_ISUPPORTS
  Item(MFP_instance_h aInstance) : mInstance(aInstance), mId(MFP_lwm_port_open(aInstance, 0, 0)) {}
  NS_IMETHOD OnPollEvent(PRUint8) override { return NS_OK; }
  NS_IMETHOD OnPolling(PRUint8) override { return NS_OK; }
  NS_IMETHOD OnRegistrationChanged(PRBool aAdded) override {
    mRegistered = aAdded != PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD IsRegisteredInLoop(PRBool* aRegistered) override {
    *aRegistered = mRegistered ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetID(PRInt16* aID) override {
    *aID = PRInt16(mId);
    return NS_OK;
  }
  NS_IMETHOD Destroy() override { return NS_OK; }

 private:
  // The port stays open as long as anyone, the loop included, holds a reference to the item. The
  // instance must still exist at that point.
  ~Item() { MFP_lwm_port_close(mInstance, mId); }
  MFP_instance_h mInstance;
  int mId;
  // Atomic because the loop runs beside the fuzzer's thread, and the flag may be set on one thread
  // and read on the other.
  std::atomic<bool> mRegistered{false};
};
// QueryInterface answers only for the interfaces listed, so the base ovISocketWrapper has to be
// named as well.
NS_IMPL_ISUPPORTS(Item, ovIMFPSocketWrapper, ovISocketWrapper, ovIMFPPollableItem)

struct World {
  // The callback is built first because the instance is created with its function and context. It
  // has to live as long as the instance, which holds here since World is never deleted.
  World() : callback(std::string("fuzz@loop")) {
    ovtest::StartNetworkPlatform();
    MFP_init();
    instance = MFP_instance_create(0, callback.Function(), callback.Context());
    if (!instance) abort();
    // One sending port serves all inputs, while the loop and the item are new for each.
    sender = MFP_lwm_port_open(instance, 0, 0);
    nsCOMPtr<ovIMFPConfig> config = new ovMFPConfig();
    // The loop gets these values through ServiceDouble::GetConfig, so they are set before any loop
    // is initialised.
    config->SetPollTableSize(4);
    config->SetPollTableGrowth(2);
    config->SetPollTimeout(1000);
    service = new ServiceDouble(instance, config);
  }
  ovMFPTestCallback callback;
  MFP_instance_h instance = nullptr;
  int sender = -1;
  nsCOMPtr<ovIMFPService> service;
};

// Reads the running flag and the result in one call. The result is overwritten each time, so after
// the first false it holds what the loop ended with.
bool Looping(ovMFPPollingLoop* aLoop, nsresult* aResult) {
  PRBool looping = PR_FALSE;
  aLoop->GetState(aResult, &looping);
  return looping != PR_FALSE;
}

}  // namespace

// The bytes 02 41 42 00 make two datagrams: length 2 with 41 42, then at offset 3 an empty one. A
// length byte that promises more than is left is cut to the rest, so FF followed by three bytes
// sends three. One datagram carries at most 255 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static World* sWorld = new World();
  if (aSize > 4096) return 0;
  nsRefPtr<ovMFPPollingLoop> loop = new ovMFPPollingLoop();
  // The loop has to run before anything is sent, as the datagrams are meant to meet it at work.
  if (NS_FAILED(loop->Init(sWorld->service, nullptr)) || NS_FAILED(loop->Start())) abort();
  nsRefPtr<Item> item = new Item(sWorld->instance);
  // ControlPort() gives the port's id, but sending needs its port number, hence the conversion.
  int control = MFP_id_port_number(sWorld->instance, loop->ControlPort(), 0);
  size_t sent = 0;
  for (size_t at = 0; at < aSize;) {
    // Since at < aSize, the subtraction can't wrap; for a length byte at the very end it gives 0.
    size_t length = std::min<size_t>(aData[at], aSize - at - 1);
    // A real request before each datagram, answered while the loop runs.
    nsresult wait = loop->AsyncWait(item, MFP_POLLIN | MFP_POLLEXCEPTION, 0);
    // Withdraws the wait just made, so the next round can ask again with the same item.
    nsresult cancel = loop->CancelWait(item);
    // Success is required only before the first datagram. Once one is out, the loop may already
    // have ended, and later requests may rightly be refused.
    if (sent == 0 && (wait != NS_OK || cancel != NS_OK)) abort();
    MFP_lwm_sendto(sWorld->instance, sWorld->sender, aData + at + 1, int(length), nullptr, 0, control);
    ++sent;
    // Steps over the length byte as well, so even an empty datagram moves on and the run ends.
    at += 1 + length;
  }
  nsresult result = NS_OK;
  // Nothing is sent only when the input is empty, as any first byte makes a datagram.
  if (sent > 0) {
    // A steady clock, so a change of the system time can neither cut the wait short nor stretch
    // it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Looping(loop, &result)) {
      if (std::chrono::steady_clock::now() > deadline) abort();  // took a foreign datagram
      std::this_thread::yield();
    }
    // How the loop ended counts as much as that it ended: any other result, success included, is a
    // failure of the test.
    if (result != NS_ERROR_FAILURE) abort();
  } else if (!Looping(loop, &result)) {
    // With no datagram there is no reason to stop, so the loop must still be running after Start.
    abort();
  }
  // Reached in both cases, with a loop that ended by itself and with one still running. It comes
  // before the references to the item and the loop are dropped on return.
  loop->Shutdown();
  return 0;
}
