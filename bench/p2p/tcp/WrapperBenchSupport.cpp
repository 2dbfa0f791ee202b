/*
 * Connects loopback sockets and pumps bulk data between two non-blocking wrappers. Transfer writes
 * on a second thread and reads on the caller's; each side has its own PollWaiter, which turns a
 * wrapper's poll callback into a blocking wait.
 */
#include "WrapperBenchSupport.h"

#include <prnetdb.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsError.h"

namespace ovbench {

NS_IMPL_ISUPPORTS(PollWaiter, ovISocketWrapperListener)

NS_IMETHODIMP PollWaiter::OnPollEvent(PRUint32, ovISocketWrapper*) {
  std::lock_guard<std::mutex> guard(mMutex);
  mFired = true;
  mCondition.notify_one();
  return NS_OK;
}

void PollWaiter::Wait(ovISocketWrapper* aWrapper, bool aRead) {
  {
    // The flag is cleared before the poll is requested, so an event that fires at once is not
    // lost. The lock is released first because OnPollEvent takes the same mutex, even if it is
    // called from inside RequestPoll.
    std::lock_guard<std::mutex> guard(mMutex);
    mFired = false;
  }
  aWrapper->RequestPoll(this, aRead, !aRead);
  std::unique_lock<std::mutex> lock(mMutex);
  mCondition.wait(lock, [this] { return mFired; });
}

void TcpPair(PRFileDesc** aClient, PRFileDesc** aServer) {
  PRFileDesc* listener = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  PR_Bind(listener, &addr);
  PR_Listen(listener, 1);
  // Binding to port 0 lets the system choose a port; this reads it back for the connect below.
  PR_GetSockName(listener, &addr);
  *aClient = PR_NewTCPSocket();
  // The kernel completes the handshake through the listen backlog, so one thread can connect first
  // and accept afterwards.
  PR_Connect(*aClient, &addr, PR_SecondsToInterval(5));
  *aServer = PR_Accept(listener, nullptr, PR_SecondsToInterval(5));
  PR_Close(listener);
}

bool Transfer(ovISocketWrapper* aSender, ovISocketWrapper* aReceiver, PRUint64 aTotal) {
  std::vector<char> out(kWrapperChunk, 'x'), in(kWrapperChunk);
  std::thread writer([&] {
    nsCOMPtr<PollWaiter> waiter = new PollWaiter();
    PRUint64 sent = 0;
    while (sent < aTotal) {
      PRUint32 n = 0;
      // The last write is cut to what is left: for a total of 100000 the limits are 65536, then
      // 34464 if the first write was taken whole.
      nsresult rv = aSender->Write(out.data(), PRUint32(std::min<PRUint64>(kWrapperChunk, aTotal - sent)), &n);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        waiter->Wait(aSender, false);
      } else if (NS_FAILED(rv)) {
        break;
      } else {
        sent += n;
      }
    }
  });
  nsCOMPtr<PollWaiter> waiter = new PollWaiter();
  PRUint64 received = 0;
  while (received < aTotal) {
    PRUint32 n = 0;
    nsresult rv = aReceiver->Read(in.data(), kWrapperChunk, &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      waiter->Wait(aReceiver, true);
    } else if (NS_FAILED(rv) || n == 0) {
      break;
    } else {
      received += n;
    }
  }
  writer.join();
  return received == aTotal;
}

}  // namespace ovbench
