// A sent message's listener is taken and cleared by the acknowledgement on
// the output channel's thread while the session's thread sets and reads
// it: both in tight loops on one message, each read seeing a whole value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ResourceTestSupport.h"
#include "chat/src/ovChatMessage.h"
#include "ovIChatProtocol.h"

namespace {

// Reference counted, so the destructor is private and only Release() deletes an instance.
class CountingListener final : public ovIChatProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnMessageStatus(ovIChatMessage*, nsresult) override {
    ++mStatuses;
    return NS_OK;
  }
  NS_IMETHOD OnProtocolClosed(ovIChatProtocol*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnOnlineStatus(PRBool) override { return NS_OK; }
  NS_IMETHOD OnMessageReceived(ovIChatMessage*) override { return NS_OK; }
  std::atomic<int> mStatuses{0};

 private:
  ~CountingListener() = default;
};
NS_IMPL_ISUPPORTS(CountingListener, ovIChatProtocolListener)

TEST(ChatMessageThreads, TheListenerIsTakenWhileItIsSetAgain) {
  nsCOMPtr<ovChatMessage> message = new ovChatMessage();
  nsCOMPtr<ovIResource> resource = new restest::FakeResource("chat-1", nullptr);
  ASSERT_EQ(message->SetResource(resource), NS_OK);
  nsCOMPtr<CountingListener> first = new CountingListener(), second = new CountingListener();
  constexpr int kRounds = 20000;
  std::atomic<bool> go{false};
  std::atomic<int> taken{0};
  std::thread acknowledger([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      nsCOMPtr<ovIChatProtocolListener> listener;
      if (NS_FAILED(message->GetListener(getter_AddRefs(listener)))) continue;
      // Reading and clearing are two calls: a listener set between them is cleared without being
      // counted.
      message->SetListener(nullptr);
      if (listener) {
        listener->OnMessageStatus(message, NS_OK);
        ++taken;
      }
    }
  });
  go = true;
  for (int i = 0; i < kRounds; ++i) {
    // Even rounds set second and odd rounds first, so round 0 sets second and round 1 first.
    ASSERT_EQ(message->SetListener(i % 2 ? first.get() : second.get()), NS_OK);
    nsCOMPtr<ovIChatProtocolListener> seen;
    ASSERT_EQ(message->GetListener(getter_AddRefs(seen)), NS_OK);
    // Null is valid here, since the other thread may clear the listener between the set and the
    // read.
    ASSERT_TRUE(!seen || seen == first || seen == second);
  }
  acknowledger.join();
  // How many listeners were taken depends on timing, so the check compares statuses with takes.
  // Reading after join() means neither count still moves.
  EXPECT_EQ(first->mStatuses + second->mStatuses, taken.load());
}

}  // namespace
