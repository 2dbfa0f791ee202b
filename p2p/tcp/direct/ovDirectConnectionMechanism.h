// The "direct" mechanism: plain TCP to the address a peer's host
// information announces (optionally through the user's SOCKS proxy), then
// the configurator's TLS. One instance serves one attempt and reports once
// through the listener; all attempts of the process wait in the direct
// connection queuing service. Activation, DNS answers, new attempts and
// the report run on the network context's event queue; linker results
// arrive on a polling thread (or the queue, for time-outs). mLock guards
// the members; linkers, the configurator, DNS, the queue and the listener
// are called without it.
#ifndef OV_P2P_TCP_DIRECT_OVDIRECTCONNECTIONMECHANISM_H_
#define OV_P2P_TCP_DIRECT_OVDIRECTCONNECTIONMECHANISM_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsICancelable.h"
#include "nsIDNSListener.h"
#include "nsIDNSRecord.h"
#include "nsIDNSService.h"
#include "nsIEventQueue.h"
#include "nsIProxyInfo.h"
#include "nsString.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovILinker.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovIPollingSocketService.h"
#include "ovIQueueItem.h"
#include "ovISocketConfigurator.h"
#include "ovISocketWrapper.h"

class ovDirectConnectionMechanism final : public ovIConnectionMechanism,
                                          public nsIDNSListener,
                                          public ovIQueueItem,
                                          public ovILinkerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  NS_DECL_NSIDNSLISTENER
  OV_DECL_OVIQUEUEITEM
  OV_DECL_OVILINKERLISTENER

  ovDirectConnectionMechanism() = default;
  // The bound of each TCP connect (OV_TCP_LINK_TIMEOUT_MS by default).
  void SetConnectTimeout(PRUint32 aMilliseconds) { mConnectTimeoutMs = aMilliseconds; }

  // The address Capability and Connect would take (null local host: the
  // remote's global TCP address).
  nsresult ChooseAddress(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote,
                                ovIIPAddress** aAddress, bool* aIsLocal);

 private:
  ~ovDirectConnectionMechanism() override = default;
  nsresult FindSocksProxy(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote);
  void PostAttempt();
  // Tries targets until a linker starts or none is left.
  void Attempt();
  nsresult StartTarget();
  nsresult CreateSocket(ovISocketWrapper** aConnection);
  void Exhausted();
  nsresult MarkNotAccessible();
  void LeaveQueue();
  void CancelDNS();
  void Report(nsresult aStatus, ovISocketWrapper* aConnection);
  void Fail(ovISocketWrapper* aConnection);

  ovMutex mLock;
  nsCOMPtr<ovIConnectionMechanismListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketConfigurator> mConfigurator OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPollingSocketService> mPSS OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIDNSService> mDNS OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPeerIdentification> mPeerIdentification OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHostInfoStructure> mRemoteHost OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIIPAddress> mRemoteIP OV_GUARDED_BY(mLock);
  bool mRemoteIPIsLocal OV_GUARDED_BY(mLock) = false;
  nsCString mPeerId OV_GUARDED_BY(mLock);
  nsCString mHost OV_GUARDED_BY(mLock);
  PRUint32 mPorts[2] OV_GUARDED_BY(mLock) = {0, 0};
  PRUint32 mPortCount OV_GUARDED_BY(mLock) = 0;
  PRUint32 mPortIndex OV_GUARDED_BY(mLock) = 0;
  PRNetAddr mAddress OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIDNSRecord> mDNSRecord OV_GUARDED_BY(mLock);
  nsCOMPtr<nsICancelable> mDNSRequest OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIProxyInfo> mSocksProxy OV_GUARDED_BY(mLock);
  nsCOMPtr<ovILinker> mLinker OV_GUARDED_BY(mLock);
  bool mQueued OV_GUARDED_BY(mLock) = false;
  PRUint32 mConnectTimeoutMs = OV_TCP_LINK_TIMEOUT_MS;
};

#endif  // OV_P2P_TCP_DIRECT_OVDIRECTCONNECTIONMECHANISM_H_
