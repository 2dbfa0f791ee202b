// The account backup and restore client (see
// ovIAccountRestoreClientService.h). All packets go to the registrar
// identity with reliability 3.
//
// AccountRestore is taken only on the session of the restore that waits
// for it, from the registrar; anything else is answered
// OV_ERROR_SECURITY_NOTAUTHORIZED and nothing is stored. The package is
// decoded with its password before the user's certificate and key are
// removed, so a wrong password changes nothing. A BuddyListUpdate round
// that cannot send its next Peer ends and returns to eNone. The
// confirmation link is answered in every state (409 while no restore
// waits for it). One lock guards the state; listeners, the registration
// client and the sessions are called without it.
#ifndef OV_PEER_REGISTRATION_OVACCOUNTRESTORECLIENTSERVICE_H_
#define OV_PEER_REGISTRATION_OVACCOUNTRESTORECLIENTSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIAccountRestoreClientService.h"
#include "ovIHttpServerEventSink.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIRegistrationClientService.h"
#include "ovISession.h"

class nsISimpleEnumerator;
class ovIXmlPacket;

// Whether the PKCS#12 package opens with the password (its integrity and
// its contents), without importing anything: NS_OK,
// OV_ERROR_PKCS12_BAD_PASSWORD, or NS_ERROR_FAILURE for a broken package.
nsresult OV_CheckPKCS12(const std::vector<unsigned char>& aPackage, const PRUnichar* aPassword);

class ovAccountRestoreClientService final : public ovIAccountRestoreClientService,
                                            public ovIRegistrationListener,
                                            public ovIPacketStatusListener,
                                            public ovIPacketReceiveListener,
                                            public ovIHttpServerRequestHandler,
                                            public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIACCOUNTRESTORECLIENTSERVICE
  OV_DECL_OVIREGISTRATIONLISTENER
  OV_DECL_OVIPACKETSTATUSLISTENER
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIHTTPSERVERREQUESTHANDLER
  OV_DECL_OVISESSIONLISTENER

  enum State {
    eNone = 0,
    eUploadingAccount = 1,
    eRequestingRestore = 2,
    eSendingControlCode = 3,
    eWaitingForPrivateData = 4,
    eRequestingCredentials = 5,
    eUploadingBuddyList = 6
  };
  ovAccountRestoreClientService();
  State GetState();

 private:
  ~ovAccountRestoreClientService() = default;
  nsresult NewPacket(const char* aName, ovIXmlPacket** aResult);
  nsresult RegistrarSession(ovISession** aResult);
  // Sends the next Peer of the round, or ends it and uploads the account.
  nsresult SendNextPeer(nsISimpleEnumerator* aPeers);
  nsresult RestorePrivateData(ovIXmlPacket* aPacket);
  nsresult Finish(nsresult aResult) OV_EXCLUDES(mLock);
  void Progress(const char* aMessage);

  ovMutex mLock;
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIRegistrationListener> mListener OV_GUARDED_BY(mLock);
  nsCString mMessage OV_GUARDED_BY(mLock);
  nsCString mEmail OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISession> mSession OV_GUARDED_BY(mLock);
  bool mSessionListening OV_GUARDED_BY(mLock) = false;
  bool mLinkRegistered OV_GUARDED_BY(mLock) = false;
  nsresult mBuddyListResult OV_GUARDED_BY(mLock) = NS_OK;
  State mInternalState OV_GUARDED_BY(mLock) = eNone;
  PRInt32 mRestoreStatus OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_PEER_REGISTRATION_OVACCOUNTRESTORECLIENTSERVICE_H_
