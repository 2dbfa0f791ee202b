// The add-contact client (see ovIAddContactClientService.h): QueryContact
// packets at reliability 3, and the QueryResult answers matched to their
// query by QueryId. Each pending query remembers the identity it went to;
// a QueryResult from any other identity is answered
// OV_ERROR_SECURITY_NOTAUTHORIZED and leaves the query waiting, so no
// listener hears of it.
//
// The pending table has its own lock; listeners are called with no lock
// held, on the thread that delivers the status or the packet.
#ifndef OV_PEER_CONTACTS_OVADDCONTACTCLIENTSERVICE_H_
#define OV_PEER_CONTACTS_OVADDCONTACTCLIENTSERVICE_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIAddContactClientService.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"

class ovAddContactClientService final : public ovIAddContactClientService,
                                        public ovINetworkService,
                                        public ovIPacketReceiveListener,
                                        public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIADDCONTACTCLIENTSERVICE
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETSTATUSLISTENER

  ovAddContactClientService();
  // Queries sent and not yet answered (tests).
  size_t PendingCount();

 private:
  ~ovAddContactClientService() = default;
  struct Pending {
    std::string mTarget;
    nsCOMPtr<ovIOperationListener> mListener;
  };

  ovMutex mLock;
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  std::map<std::string, Pending> mPending OV_GUARDED_BY(mLock);  // by QueryId
};

#endif  // OV_PEER_CONTACTS_OVADDCONTACTCLIENTSERVICE_H_
