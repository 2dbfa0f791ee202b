// A socket's handle on its polling thread. mIndex is the socket's entry
// on that thread; the thread changes it under its own lock when entries
// move, and sets it to OV_POLLER_NO_ENTRY once the entry is gone.
#ifndef OV_P2P_TCP_BASE_OVFILEDESCPOLLER_H_
#define OV_P2P_TCP_BASE_OVFILEDESCPOLLER_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "ovIPollingSocketService.h"
#include "p2p/tcp/base/ovPollingSocketThread.h"

#define OV_POLLER_NO_ENTRY 0xFFFFFFFFu

class ovFileDescPoller final : public ovIFileDescPoller {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILEDESCPOLLER

  ovFileDescPoller() = default;
  void SetThread(ovPollingSocketThread* aThread) { mThread = aThread; }
  ovPollingSocketThread* Thread() const { return mThread; }

  // Read and written under the thread's lock only.
  PRUint32 mIndex = OV_POLLER_NO_ENTRY;

 private:
  ~ovFileDescPoller() override = default;
  nsCOMPtr<ovPollingSocketThread> mThread;
  // Set by Remove: the entry is not re-armed on its way out.
  std::atomic<bool> mRemoved{false};
};

#endif  // OV_P2P_TCP_BASE_OVFILEDESCPOLLER_H_
