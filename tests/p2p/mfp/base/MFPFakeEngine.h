// A scripted engine under a socket wrapper, for tests and fuzz targets
// that need engine answers the real engine cannot be made to give (a
// failed read, an empty message, a length it never wrote): the fake
// flow calls, a loop that reports only what its driver fires, and a
// service that hands both to CreateWrapper. One thread drives all three;
// the wrapper's notices go to the event queue given at creation.
#ifndef OV_TESTS_P2P_MFP_BASE_MFPFAKEENGINE_H_
#define OV_TESTS_P2P_MFP_BASE_MFPFAKEENGINE_H_

#include <deque>
#include <string>
#include <vector>

#include "MFPRefusingDoubles.h"
#include "nsCOMPtr.h"
#include "ovIMFPPollingLoop.h"
#include "ovIMFPService.h"
#include "p2p/mfp/base/ovMFPFlowCalls.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

namespace mfpbase {

class FakeFlowEngine {
 public:
  // One answer of flowRead: a message (its bytes), or a code (-1, -2, -3).
  // A message is copied cut to the capacity, like the engine's; an uncut
  // answer is the message's whole length instead of the copied one (an
  // engine answering more than it was asked for).
  struct ReadAnswer {
    int code = 0;
    std::string message;
    bool uncut = false;
  };

  FakeFlowEngine();
  ~FakeFlowEngine();
  FakeFlowEngine(const FakeFlowEngine&) = delete;
  FakeFlowEngine& operator=(const FakeFlowEngine&) = delete;

  const ovMFPFlowCalls* Calls() const { return &mCalls; }
  MFP_instance_h Instance() { return reinterpret_cast<MFP_instance_h>(this); }

  // Forgets the script and what was recorded.
  void Reset();
  void QueueMessage(const std::string& aBytes, bool aUncut = false) { mAnswers.push_back({0, aBytes, aUncut}); }
  void QueueCode(int aCode) { mAnswers.push_back({aCode, std::string(), false}); }
  // What flowReadableBytes answers from now on.
  void SetReadable(int aBytes) { mReadable = aBytes; }

  // Answers not used yet; flowRead answers -3 when none is left.
  size_t AnswersLeft() const { return mAnswers.size(); }
  // Every flowRead call, in order.
  struct ReadCall {
    int id;
    void* buffer;
    int capacity;
    int answer;
  };
  const std::vector<ReadCall>& Reads() const { return mReads; }
  // The bytes flowRead copied out, message by message.
  const std::vector<std::string>& Given() const { return mGiven; }
  std::string GivenBytes() const;
  // Ids given to flowClose and portClose.
  const std::vector<int>& Closed() const { return mClosed; }
  // Calls that wrote past what they were given or named no buffer.
  int Violations() const { return mViolations; }

 private:
  static FakeFlowEngine* Of(MFP_instance_h aInstance) { return reinterpret_cast<FakeFlowEngine*>(aInstance); }
  static int Read(MFP_instance_h, int, void*, int, uint32_t*);
  static int ReadableBytes(MFP_instance_h, int);
  static int Close(MFP_instance_h, int);
  static int SessionState(MFP_instance_h, int);

  ovMFPFlowCalls mCalls;
  std::deque<ReadAnswer> mAnswers;
  int mReadable = 0;
  std::vector<ReadCall> mReads;
  std::vector<std::string> mGiven;
  std::vector<int> mClosed;
  int mViolations = 0;
};

// The polling loop as its items see it, driven by hand: a wait registers
// the item and says what is polled; Fire reports events the item waits for.
class FakePollingLoop final : public ovIMFPPollingLoop {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRUNNABLE
  OV_DECL_OVIMFPPOLLINGLOOP

  FakePollingLoop() = default;
  // Reports aEvents as the loop does (what is still polled first, then the
  // events); those the item does not wait for are dropped. What was reported.
  PRUint8 Fire(ovIMFPSocketWrapper* aItem, PRUint8 aEvents);
  // What the loop waits for on its item (0: nothing, or not registered).
  PRUint8 Waiting() const { return mWaiting; }
  bool Registered() const { return mRegistered; }
  int Waits() const { return mWaits; }

 private:
  ~FakePollingLoop() = default;
  bool mRegistered = false;
  PRUint8 mWaiting = 0;
  int mWaits = 0;
};

// Gives CreateWrapper its loop and instance; the rest is refused.
class FakeEngineService final : public RefusingMFPService {
 public:
  NS_DECL_ISUPPORTS
  FakeEngineService(MFP_instance_h aInstance, ovIMFPPollingLoop* aLoop) : mInstance(aInstance), mLoop(aLoop) {}
  NS_IMETHOD GetMFPInstance(MFP_instance_h* aInstance) override;
  NS_IMETHOD GetLoop(ovIMFPPollingLoop** aLoop) override;

 private:
  ~FakeEngineService() = default;
  MFP_instance_h mInstance;
  nsCOMPtr<ovIMFPPollingLoop> mLoop;
};

}  // namespace mfpbase

#endif  // OV_TESTS_P2P_MFP_BASE_MFPFAKEENGINE_H_
