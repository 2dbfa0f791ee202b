/*
 * Checks that a key pair generated in the background is reported on the thread that asked for it,
 * and what the key object refuses in the meantime. The fixture opens NSS on its profile and gives
 * the test thread an event queue. A test starts a generation with a recording listener and then
 * handles its own events until the listener has been called, because the result is delivered
 * through that queue. Successful, refused and failed generations are run one after another on the
 * same key object.
 */
#include <prthread.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SecurityTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIKeyPairListener.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"

namespace ovtest {
namespace {

// Holds one call to the listener. The smart pointers keep the keys alive after the call has
// returned, and the thread is recorded so the test can compare it with its own.
struct Delivery {
  nsresult status;
  nsCOMPtr<ovIPrivateKey> privateKey;
  nsCOMPtr<ovIPublicKey> publicKey;
  PRThread* thread;
};

class RecordingListener final : public ovIKeyPairListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIKEYPAIRLISTENER

  RecordingListener() = default;
  std::vector<Delivery> mDeliveries;

 private:
  // Private because the object is reference counted: it may be destroyed only by its last Release,
  // never by delete or by leaving a scope.
  ~RecordingListener() = default;
};

NS_IMPL_ISUPPORTS(RecordingListener, ovIKeyPairListener)

NS_IMETHODIMP RecordingListener::OnKeyPairGenerated(nsresult aStatus, ovIPrivateKey* aPrivateKey,
                                                    ovIPublicKey* aPublicKey) {
  mDeliveries.push_back(Delivery{aStatus, aPrivateKey, aPublicKey, PR_GetCurrentThread()});
  return NS_OK;
}

class PrivateKeyAsyncTest : public NssProfileTest {
 protected:
  void SetUp() override {
    NssProfileTest::SetUp();
    MakeDatabase();
    ASSERT_EQ(OpenNss(), NS_OK);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The queue has to be created before the next call can fetch it for this thread.
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue)), NS_OK);
  }
  void TearDown() override {
    // Lets the queue go before the base fixture takes down what it set up.
    mQueue = nullptr;
    NssProfileTest::TearDown();
  }

  // Handles this thread's events until the listener has heard aCount times.
  bool WaitFor(RecordingListener* aListener, size_t aCount) {
    // The time limit turns a delivery that never comes into a false result and not a hang. The
    // steady clock isn't affected by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (aListener->mDeliveries.size() < aCount && std::chrono::steady_clock::now() < deadline) {
      mQueue->ProcessPendingEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // At least aCount is enough, since a single round of events may bring more than one delivery.
    return aListener->mDeliveries.size() >= aCount;
  }

  nsCOMPtr<nsIEventQueue> mQueue;
};

TEST_F(PrivateKeyAsyncTest, DeliversOnTheCallersThreadAndRefusesASecondCall) {
  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(key->GenerateAsync(1024, listener), NS_OK);
  // While the first runs nothing else may start on the object.
  nsCOMPtr<RecordingListener> other = new RecordingListener();
  // No events have been handled yet, so the first result can't have been delivered, however
  // quickly the key was made. The refusal therefore doesn't depend on timing.
  EXPECT_EQ(key->GenerateAsync(1024, other), NS_ERROR_ALREADY_INITIALIZED);
  nsCOMPtr<ovIPublicKey> direct;
  EXPECT_EQ(key->Generate(1024, getter_AddRefs(direct)), NS_ERROR_ALREADY_INITIALIZED);

  ASSERT_TRUE(WaitFor(listener, 1));
  // Refers into the vector, which may move its elements when the next delivery is added, so it
  // must not be used after another generation has been started.
  const Delivery& done = listener->mDeliveries[0];
  EXPECT_EQ(done.status, NS_OK);
  EXPECT_EQ(done.thread, PR_GetCurrentThread());
  EXPECT_EQ(done.privateKey.get(), key.get());
  ASSERT_TRUE(done.publicKey);
  PRUint32 strength = 0;
  EXPECT_EQ(done.publicKey->GetStrength(&strength), NS_OK);
  EXPECT_EQ(strength, 128u);
  nsCOMPtr<ovIPublicKey> derived;
  ASSERT_EQ(key->GetPublicKey(getter_AddRefs(derived)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(derived->Equals(done.publicKey, &equal), NS_OK);
  EXPECT_TRUE(equal);
  // A refused call reports through its return value alone; its listener is never called.
  EXPECT_TRUE(other->mDeliveries.empty());

  // Delivered: the object takes the next generation, and a failing one
  // reports its failure with no keys.
  ASSERT_EQ(key->GenerateAsync(100, listener), NS_OK);
  ASSERT_TRUE(WaitFor(listener, 2));
  const Delivery& failed = listener->mDeliveries[1];
  EXPECT_TRUE(NS_FAILED(failed.status));
  EXPECT_FALSE(failed.privateKey);
  EXPECT_FALSE(failed.publicKey);
  EXPECT_EQ(failed.thread, PR_GetCurrentThread());

  // A failed generation must not leave the object marked as busy, so a third one has to start and
  // succeed.
  ASSERT_EQ(key->GenerateAsync(1024, listener), NS_OK);
  ASSERT_TRUE(WaitFor(listener, 3));
  EXPECT_EQ(listener->mDeliveries[2].status, NS_OK);
  EXPECT_EQ(key->DeleteFromToken(), NS_OK);
  listener->mDeliveries.clear();
}

}  // namespace
}  // namespace ovtest
