// Shared pieces of the thread and event queue tests: the running platform,
// an event that counts what happens to it, and a worker thread that owns
// an event queue and serves it.
#ifndef OV_TESTS_PLATFORM_THREADS_THREADSTESTSUPPORT_H_
#define OV_TESTS_PLATFORM_THREADS_THREADSTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <prthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "plevent.h"
#include "QueueThread.h"

namespace ovtest {

// The platform runs for the whole test binary; the test thread is the
// main thread.
class PlatformEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK); }
  void TearDown() override { NS_ShutdownXPCOM(nullptr); }
};

inline nsCOMPtr<nsIEventQueueService> EventQueueService() {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return service;
}

// What happened to a set of events.
struct EventLog {
  std::atomic<int> handled{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> wrongThread{0};
  PRThread* expectedThread = nullptr;
};

// A heap event that reports to its log. Its handler may run extra work.
struct CountedEvent {
  PLEvent base;
  EventLog* log;
  int sender = 0;
  int seq = 0;
  std::function<void(CountedEvent*)> work;

  static CountedEvent* Make(EventLog* aLog, void* aOwner = nullptr, int aSender = 0, int aSeq = 0) {
    CountedEvent* e = new CountedEvent();
    PL_InitEvent(&e->base, aOwner, Handle, Destroy);
    e->log = aLog;
    e->sender = aSender;
    e->seq = aSeq;
    return e;
  }
  static void* Handle(PLEvent* aEvent) {
    CountedEvent* self = reinterpret_cast<CountedEvent*>(aEvent);
    if (self->log->expectedThread && PR_GetCurrentThread() != self->log->expectedThread)
      self->log->wrongThread++;
    if (self->work) self->work(self);
    self->log->handled++;
    return self;
  }
  static void Destroy(PLEvent* aEvent) {
    CountedEvent* self = reinterpret_cast<CountedEvent*>(aEvent);
    self->log->destroyed++;
    delete self;
  }
};

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_THREADS_THREADSTESTSUPPORT_H_
