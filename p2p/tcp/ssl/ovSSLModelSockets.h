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
// The hooks read the user credentials (whose certificate the client hook
// presents and the server model is configured with) and the trust domains
// (which must vouch for a client's certificate) given to Build. The
// server side rejects a client certificate the trust domains do not
// trust; the client side rejects a server certificate that NSS's own
// check refuses (its chain, or its common name against the peer id given
// to SSL_SetURL) or that is not issued by the authority named after the
// expected peer's domain.
//
// Build, Close and ConfigureServer run on the thread that brings the
// network up or down (or registers the user); the models and the hooks
// are read from any thread (a polling thread driving a handshake) under
// one lock. Closing the models does not touch the connections made from
// them.
#ifndef OV_P2P_TCP_SSL_OVSSLMODELSOCKETS_H_
#define OV_P2P_TCP_SSL_OVSSLMODELSOCKETS_H_

#include "nsISupports.h"

#include <prio.h>
#include <ssl.h>

class ovITrustDomainManager;
class ovIUserCredentials;

class ovSSLModelSockets {
 public:
  // Which model a connection is imported with.
  enum Model { kLevel1 = 0, kLevel2, kLevel5, kLevel6, kServer, kModelCount };

  // Builds the five models in the order level 1, 2, 5, 6, server. Models
  // already built stay when a later one fails.
  static nsresult Build(ovIUserCredentials* aCredentials, ovITrustDomainManager* aTrust);
  // Closes every model and forgets the credentials and trust domains.
  static void Close();
  // Configures the server model with the user's certificate and key (a
  // user without both leaves the model as it is and succeeds).
  static nsresult ConfigureServer(ovIUserCredentials* aCredentials);

  // The NSS server session cache with its defaults, once per process
  // (NSS crashes in a server handshake without one). Build does it too.
  static nsresult ConfigureSessionCache();

  // Imports aDescriptor (a plain TCP socket) into NSS with the model's
  // settings. NS_ERROR_NOT_AVAILABLE when that model was not built, and
  // NS_ERROR_FAILURE when NSS refuses; aDescriptor is then unchanged.
  static nsresult Import(Model aModel, PRFileDesc* aDescriptor, PRFileDesc** aSecured);

  // The hooks, installed on every connection with a null argument.
  static SECStatus ClientAuthHook(void* aArg, PRFileDesc* aSocket, CERTDistNames* aCaNames,
                                  CERTCertificate** aCertificate, SECKEYPrivateKey** aKey);
  static SECStatus AuthCertificateHook(void* aArg, PRFileDesc* aSocket, PRBool aCheckSig, PRBool aIsServer);

  // The suites enabled on a model (for the tests and benchmarks).
  static const PRUint16* EnabledSuites(Model aModel, PRUint32* aCount);
};

#endif  // OV_P2P_TCP_SSL_OVSSLMODELSOCKETS_H_
