// One NAT discovery run (classic RFC 3489 classification) on a thread of
// its own, "ovelandi.stun", with one UDP socket from an ovStunNetwork.
// Start is called on the starting thread; from then on only the discovery
// thread touches the servers and transactions, and the result reaches the
// caller through an asynchronous proxy of its callback on the starting
// thread's queue. The last release (on any thread but the discovery
// thread) stops a run still going and joins the thread.
#ifndef OV_STUN_DISCOVERY_OVSTUNDISCOVERY_H_
#define OV_STUN_DISCOVERY_OVSTUNDISCOVERY_H_

#include <prio.h>
#include <prthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "stun/discovery/ovStunNetwork.h"
#include "stun/discovery/ovStunTransactionMgr.h"
#include "stun/protocol/ovStunAttrib.h"

class ovINetStateCallback;
class ovINetworkContext;

class ovStunDiscovery {
 public:
  // NAT type codes.
  enum : int32_t {
    eUndetermined = -2,
    eOpenInternet = 1,
    eFullCone = 2,
    eRestrictedCone = 3,
    ePortRestrictedCone = 4,
    eSymmetricFirewall = 5,
    eSymmetricNat = 6,
  };
  static constexpr PRUint16 kServerPort = 3478;
  static constexpr PRInt32 kDefaultOutPort = 35000;
  static constexpr PRInt32 kLowestOutPort = 34991;
  static constexpr uint32_t kPollTick = 50;
  static constexpr uint32_t kTransactionLife = 12000;

  explicit ovStunDiscovery(std::unique_ptr<ovStunNetwork> aNetwork);

  void AddRef() { ++mRefCount; }
  void Release() {
    if (--mRefCount == 0) delete this;
  }

  // aMaxSeconds 0: four transaction lives and a second (49000 ms). With
  // aPlainTypes the requests carry the plain RFC 3489 types.
  nsresult Start(const std::vector<nsCString>& aServerNames, ovINetStateCallback* aCallback,
                 ovINetworkContext* aContext, uint32_t aMaxSeconds, bool aPlainTypes);

  // Results, for reading after OnDiscover came.
  uint32_t ServerCount() const { return uint32_t(mServers.size()); }
  int32_t NatType(uint32_t aServer) const { return mServers[aServer].mNat; }
  uint32_t RunTime() const { return mElapsed; }
  PRInt32 BoundPort() const { return mBoundPort; }

 private:
  struct Server {
    PRNetAddr mPrimary;
    PRNetAddr mAlternate;
    ovStunClientTransaction* mWaiting = nullptr;
    int32_t mAnswered = -2;
    int32_t mDiffers = -2;
    int32_t mTestIPrime = -2;
    nsRefPtr<ovStunAddressAttrib> mMappedI;
    nsRefPtr<ovStunAddressAttrib> mMappedIPrime;
    nsRefPtr<ovStunAddressAttrib> mChanged;
    int32_t mNat = eUndetermined;
  };
  enum Event { eResponse, eDeath, eEnd };

  ~ovStunDiscovery();

  static void ThreadMain(void* aSelf);
  nsresult Run();
  nsresult Bind(PRInt32 aOutPort);
  nsresult StartTest(uint32_t aServer, int32_t aTest);
  bool Send(ovStunClientTransaction* aTx);
  void SendWaiting();
  void HandleDatagram();
  // The reaction frame: logs, clears the server's slot, reacts, disposes.
  void Dispose(ovStunClientTransaction* aTx, Event aEvent, const char* aWhat);
  void React(ovStunClientTransaction* aTx, Event aEvent);
  bool DiffersFromLocal(const ovStunAddressAttrib& aMapped) const;
  nsresult FillThisHostInfoStructure();

  std::atomic<uint32_t> mRefCount{0};
  std::unique_ptr<ovStunNetwork> mNetwork;
  std::unique_ptr<ovStunSocket> mSocket;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovINetStateCallback> mCallback;
  ovStunTransactionMgr mTransactions;
  std::vector<Server> mServers;
  PRNetAddr mLocal = {};
  bool mLocalKnown = false;
  PRInt32 mBoundPort = 0;
  bool mPlainTypes = false;
  uint32_t mElapsed = 0;
  uint32_t mMaxRunTime = 0;
  uint32_t mLiveTransactions = 0;
  std::atomic<bool> mCancelled{false};
  PRThread* mThread = nullptr;
};

#endif  // OV_STUN_DISCOVERY_OVSTUNDISCOVERY_H_
