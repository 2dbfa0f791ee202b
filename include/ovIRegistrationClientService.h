// Signing a new user up with the registrar and fetching the credentials of
// an existing account, `@ovelandi/peer/registration-client-service;1`, a
// network service on "urn:Ovelandi:Registration.Client.Service".
//
// Register and RequestCredentials return at once; the process ends with
// exactly one OnFinished on the listener given, called through an
// asynchronous proxy on the main thread (progress goes to OnProgress the
// same way). Messages are string-bundle keys of ovPeer.properties. A new
// process replaces the listener of one still running. Call the operations
// on the main thread; packets and their status arrive from the network
// side and are serialised by the service's lock.
//
// GetRegistrationStatus: 5 registered (key, user certificate and own Peer
// resource), 3 key and certificate without the Peer, 2 certificate and
// Peer without the key, else 0; NS_ERROR_FAILURE without credentials.
#ifndef OV_INCLUDE_OVIREGISTRATIONCLIENTSERVICE_H_
#define OV_INCLUDE_OVIREGISTRATIONCLIENTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

#define OV_REGISTRATIONCLIENTSERVICE_CONTRACTID "@ovelandi/peer/registration-client-service;1"
#define OV_REGISTRATION_CLIENT_SERVICE_NAMESPACE "urn:Ovelandi:Registration.Client.Service"

// Notified in this order, without subject or data, after a sign-up or a
// credentials request stored the account and before OnFinished.
#define OV_PEER_PRE_REGISTRATION "ovelandi-peer-pre-registration"
#define OV_PEER_REGISTRATION "ovelandi-peer-registration"
#define OV_PEER_POST_REGISTRATION "ovelandi-peer-post-registration"

#define OV_IREGISTRATIONLISTENER_IID \
  { 0x39a4ae6e, 0xc8b6, 0x41f4, { 0x80, 0xed, 0x77, 0xea, 0xa9, 0x4d, 0xad, 0xa0 } }

class ovIRegistrationListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IREGISTRATIONLISTENER_IID)
  NS_IMETHOD OnFinished(nsresult aResult, const nsACString& aMessage) = 0;
  NS_IMETHOD OnProgress(const nsACString& aMessage) = 0;
};

#define OV_DECL_OVIREGISTRATIONLISTENER                                      \
  NS_IMETHOD OnFinished(nsresult aResult, const nsACString& aMessage) override; \
  NS_IMETHOD OnProgress(const nsACString& aMessage) override;

#define OV_IREGISTRATIONCLIENTSERVICE_IID \
  { 0x049373dd, 0xb63a, 0x46ee, { 0x81, 0x4b, 0xbb, 0x0f, 0x4d, 0x9a, 0x46, 0x9d } }

class ovIRegistrationClientService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IREGISTRATIONCLIENTSERVICE_IID)
  NS_IMETHOD GetRegistrationStatus(PRInt32* aStatus) = 0;
  // The user name is the credentials' (SetUserName before calling).
  NS_IMETHOD Register(const nsACString& aEmail, const nsACString& aSignBy, const nsACString& aControlCode,
                      ovIRegistrationListener* aListener) = 0;
  NS_IMETHOD RequestCredentials(ovIRegistrationListener* aListener) = 0;
};

#define OV_DECL_OVIREGISTRATIONCLIENTSERVICE                                                         \
  NS_IMETHOD GetRegistrationStatus(PRInt32* aStatus) override;                                       \
  NS_IMETHOD Register(const nsACString& aEmail, const nsACString& aSignBy, const nsACString& aControlCode, \
                      ovIRegistrationListener* aListener) override;                                  \
  NS_IMETHOD RequestCredentials(ovIRegistrationListener* aListener) override;

#endif  // OV_INCLUDE_OVIREGISTRATIONCLIENTSERVICE_H_
