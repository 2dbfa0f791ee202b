// The TLS model sockets of the TCP transport and the two certificate
// hooks every TLS connection of the transport runs with.
//
// Five NSS model sockets, process-wide: one client model per security
// level with TLS (1, 2, 5, 6) and the server model. Every model speaks
// TLS 1.2 to 1.3 only; levels 5, 6 and the server take the AES-CBC suites
// with RSA or DHE key exchange and the AEAD suites; levels 1 and 2
// authenticate without encrypting (RSA with NULL). The server enables no
// suite without encryption.
//
// One environment per network context: its models, the user credentials
// (whose certificate the client hook presents and the server model is
// configured with) and the trust domains given to Build. The TCP start-up
// makes it at network pre-init and registers it in the context's
// interface registry under its own IID; a connection finds it through
// the context it is secured for (From) and holds it while NSS may call
// its hooks, whose argument it is. Two contexts in one process neither
// share nor override each other's credentials or trust, and their client
// sessions are cached apart (SessionPeerId).
//
// Both hooks take a peer's id only from a certificate the trust domains
// vouch for as that id (ovITrustDomainManager::IsTrustedAs: issued by
// the authority of the id's own domain). The server side checks the id
// the client's certificate names; the client side the expected peer id
// given to SSL_SetURL, after NSS's own check of the chain and name.
//
// Build, Close and ConfigureServer run on the thread that brings the
// network up or down (or registers the user); the models and the hooks
// are read from any thread (a polling thread driving a handshake) under
// the environment's lock. Closing the models does not touch the
// connections made from them.
#ifndef OV_P2P_TCP_SSL_OVSSLMODELSOCKETS_H_
#define OV_P2P_TCP_SSL_OVSSLMODELSOCKETS_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"

#include <prio.h>
#include <ssl.h>

class ovITrustDomainManager;
class ovIUserCredentials;

#define OV_SSLMODELSOCKETS_IID \
  { 0x3f1c9a52, 0x6d0e, 0x4b7a, { 0x9e, 0x21, 0x58, 0xc4, 0x0b, 0x7d, 0x13, 0xe6 } }

class ovSSLModelSockets final : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_SSLMODELSOCKETS_IID)
  NS_DECL_THREADSAFE_ISUPPORTS

  // Which model a connection is imported with.
  enum Model { kLevel1 = 0, kLevel2, kLevel5, kLevel6, kServer, kModelCount };

  ovSSLModelSockets();

  // The environment aContext stands for: aContext itself, or the one its
  // interface registry (nsIInterfaceRequestor) hands out. Null when none.
  static already_AddRefed<ovSSLModelSockets> From(nsISupports* aContext);

  // Builds the five models in the order level 1, 2, 5, 6, server. Models
  // already built stay when a later one fails.
  nsresult Build(ovIUserCredentials* aCredentials, ovITrustDomainManager* aTrust) OV_EXCLUDES(mLock);
  // Closes every model and forgets the credentials and trust domains.
  void Close() OV_EXCLUDES(mLock);
  // Configures the server model with the user's certificate and key (a
  // user without both leaves the model as it is and succeeds).
  nsresult ConfigureServer(ovIUserCredentials* aCredentials) OV_EXCLUDES(mLock);

  // The NSS server session cache with its defaults, once per process
  // (NSS crashes in a server handshake without one). Build does it too.
  static nsresult ConfigureSessionCache();

  // Imports aDescriptor (a plain TCP socket) into NSS with the model's
  // settings. NS_ERROR_NOT_AVAILABLE when that model was not built, and
  // NS_ERROR_FAILURE when NSS refuses; aDescriptor is then unchanged.
  nsresult Import(Model aModel, PRFileDesc* aDescriptor, PRFileDesc** aSecured) OV_EXCLUDES(mLock);

  // The client session cache's key for aPeer: this environment's own, so
  // a session one context's checks accepted is never resumed by another.
  nsCString SessionPeerId(const nsACString& aPeer) const;

  // The hooks, installed on a connection with its environment as aArg.
  static SECStatus ClientAuthHook(void* aArg, PRFileDesc* aSocket, CERTDistNames* aCaNames,
                                  CERTCertificate** aCertificate, SECKEYPrivateKey** aKey);
  static SECStatus AuthCertificateHook(void* aArg, PRFileDesc* aSocket, PRBool aCheckSig, PRBool aIsServer);

  // The suites enabled on a model (for the tests and benchmarks).
  static const PRUint16* EnabledSuites(Model aModel, PRUint32* aCount);

 private:
  ~ovSSLModelSockets();

  nsCOMPtr<ovIUserCredentials> Credentials() OV_EXCLUDES(mLock);
  nsCOMPtr<ovITrustDomainManager> Trust() OV_EXCLUDES(mLock);

  const unsigned mId;
  ovMutex mLock;
  PRFileDesc* mModels[kModelCount] OV_GUARDED_BY(mLock) = {};
  nsCOMPtr<ovIUserCredentials> mCredentials OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITrustDomainManager> mTrust OV_GUARDED_BY(mLock);
};

NS_DEFINE_STATIC_IID_ACCESSOR(ovSSLModelSockets, OV_SSLMODELSOCKETS_IID)

#endif  // OV_P2P_TCP_SSL_OVSSLMODELSOCKETS_H_
