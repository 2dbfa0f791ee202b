// The registration client (see ovIRegistrationClientService.h). Packets
// go to the registrar identity with reliability 3; the registrar answers a
// RegistrationRequest or a CredentialsRequest with a Credentials packet and
// closes the session.
//
// Credentials are taken only from the registrar's session while a process
// waits for them, and only when the user's own Peer carries a certificate
// of the users' authority for the pending key; anything else is answered
// OV_ERROR_SECURITY_NOTAUTHORIZED before anything is stored. Once an
// account is stored a failed account upload no longer undoes it: the
// sign-up succeeds with the upload's message.
#ifndef OV_PEER_REGISTRATION_OVREGISTRATIONCLIENTSERVICE_H_
#define OV_PEER_REGISTRATION_OVREGISTRATIONCLIENTSERVICE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovIKeyPairListener.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "ovIRegistrationClientService.h"
#include "ovISession.h"
#include "ovIUserCredentials.h"

class ovIXmlDocument;

// Leading and trailing white space removed, inner runs one blank.
nsCString OV_CompressWhitespace(const nsACString& aText);

class ovRegistrationClientService final : public ovIRegistrationClientService,
                                          public ovIPacketStatusListener,
                                          public ovIKeyPairListener,
                                          public ovIRegistrationListener,
                                          public ovIPacketReceiveListener,
                                          public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIREGISTRATIONCLIENTSERVICE
  OV_DECL_OVIPACKETSTATUSLISTENER
  OV_DECL_OVIKEYPAIRLISTENER
  OV_DECL_OVIREGISTRATIONLISTENER
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVISESSIONLISTENER

  ovRegistrationClientService();

 private:
  ~ovRegistrationClientService() = default;
  nsresult SendRegistrationRequest() OV_REQUIRES(mLock);
  nsresult SendToRegistrar(ovIXmlPacket* aPacket) OV_REQUIRES(mLock);
  nsresult StoreCredentials(ovIXmlPacket* aPacket) OV_REQUIRES(mLock);
  // Whether the document is the user's own Peer with a certificate of the
  // users' authority for the key this process waits with.
  nsresult CheckOwnPeer(ovIXmlDocument* aPeer, ovICertificate** aCertificate) OV_REQUIRES(mLock);
  // Without the lock: the topics and the listener run on the main thread.
  nsresult Finish(nsresult aResult, const nsACString& aMessage) OV_EXCLUDES(mLock);
  void Progress(const char* aMessage) OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIUserCredentials> mUserIdentity OV_GUARDED_BY(mLock);
  nsCString mNickname OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIRegistrationListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPrivateKey> mPrivateKey OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPublicKey> mPublicKey OV_GUARDED_BY(mLock);
  nsCOMPtr<ovICertificate> mImported OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISession> mSession OV_GUARDED_BY(mLock);
  bool mRegistering OV_GUARDED_BY(mLock) = false;
  // A request is out and its Credentials not yet taken.
  bool mWaiting OV_GUARDED_BY(mLock) = false;
  bool mCredentialsReceived OV_GUARDED_BY(mLock) = false;
  nsCString mEmail OV_GUARDED_BY(mLock);
  nsCString mSignBy OV_GUARDED_BY(mLock);
  nsCString mControlCode OV_GUARDED_BY(mLock);
  nsCString mUserId OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_REGISTRATION_OVREGISTRATIONCLIENTSERVICE_H_
