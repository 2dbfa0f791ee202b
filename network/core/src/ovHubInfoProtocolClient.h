// One exchange with the hub information server: a query, an announce or a
// release over its own connection to the built-in hub identity. mLock
// serialises packet, close and timeout handling (all on the socket thread
// but the timeout, which runs on the network context's queue); the
// exchange reports exactly once and then forgets the service.
#ifndef OV_NETWORK_CORE_SRC_OVHUBINFOPROTOCOLCLIENT_H_
#define OV_NETWORK_CORE_SRC_OVHUBINFOPROTOCOLCLIENT_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBencodedDictionary.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIHubInfoClientService.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovHubInfoClientService;
class ovIBencodedDictionary;
class ovIBencodedDictionaryMutable;
class ovINetworkContext;

class ovHubInfoProtocolClient final : public ovIBinaryPacketProtocolListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVITIMERCALLBACK

  enum Kind { kQuery = 0, kAnnounce = 1, kRelease = 2 };

  ovHubInfoProtocolClient();

  nsresult StartQuery(ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService,
                      ovIHubInfoListener* aCallback, PRInt32 aListIndex, PRInt32 aType,
                      const std::vector<nsCString>& aExclude);
  nsresult StartAnnounce(ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService, PRInt32 aType,
                         PRUint32 aRelayCount, PRInt64 aUpSeconds);
  nsresult StartRelease(ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService, PRInt32 aType);

  // The handlers of the two answers: a success reports and ends the
  // exchange (when it is still running), a failure is for the caller to end
  // it with. Take the lock themselves; any thread.
  nsresult HandleQueryAnswer(ovIBencodedDictionary* aPacket);
  nsresult HandleAnnounceAnswer(ovIBencodedDictionary* aPacket);

 private:
  ~ovHubInfoProtocolClient();
  nsresult Start(Kind aKind, ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService,
                 ovIHubInfoListener* aCallback, ovIBencodedDictionaryMutable* aPacket);
  // Reports aStatus as the exchange's end (a query with no hubs, an
  // announce by the retry) and forgets everything.
  void Finish(nsresult aStatus) OV_REQUIRES(mLock);
  void Forget() OV_REQUIRES(mLock);

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  Kind mKind OV_GUARDED_BY(mLock) = kQuery;
  nsCOMPtr<ovHubInfoClientService> mService OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHubInfoListener> mCallback OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBencodedDictionary> mPacketToSend OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimeout OV_GUARDED_BY(mLock);
  PRInt32 mListIndex OV_GUARDED_BY(mLock) = 0;
  PRInt32 mType OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<nsISupports> mConnectionReference OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVHUBINFOPROTOCOLCLIENT_H_
