/*
 * Prepares one configured NSS socket for each kind of TLS connection, stamps its settings onto
 * real TCP descriptors, and answers NSS when a handshake asks which certificate to present or
 * whether to accept the peer's. Build fills the mModels slots, Import reads one of them, and
 * ConfigureServer later renews the server slot's certificate. The hooks are static because NSS
 * calls them through plain function pointers; they reach the current credentials and trust domains
 * through aArg. Close empties the shared state under mLock, after which Import answers
 * NS_ERROR_NOT_AVAILABLE and AuthCertificateHook has no trust domains left to accept a certificate
 * with.
 */
#include "p2p/tcp/ssl/ovSSLModelSockets.h"

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <sslerr.h>
#include <sslproto.h>

#include <atomic>
#include <mutex>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsIInterfaceRequestor.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"

#define OV_LOG_MODULE "ssl_server"

namespace {

// Levels 1 and 2: authentication without encryption.
const PRUint16 kNullSuites[] = {TLS_RSA_WITH_NULL_SHA};
// Levels 5, 6 and the server: AES with RSA or DHE, and the AEAD suites
// (TLS 1.3 and ECDHE-RSA with AES-GCM).
const PRUint16 kEncryptingSuites[] = {
    TLS_RSA_WITH_AES_128_CBC_SHA,       TLS_DHE_RSA_WITH_AES_128_CBC_SHA,   TLS_RSA_WITH_AES_256_CBC_SHA,
    TLS_DHE_RSA_WITH_AES_256_CBC_SHA,   TLS_AES_128_GCM_SHA256,             TLS_CHACHA20_POLY1305_SHA256,
    TLS_AES_256_GCM_SHA384,             TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
};

// The user's certificate and key, both or neither.
bool FindUserCertificate(ovIUserCredentials* aCredentials, CERTCertificate** aCertificate, SECKEYPrivateKey** aKey) {
  NS_ENSURE_NO_OBJECT;
  *aCertificate = nullptr;
  *aKey = nullptr;
  // Both results are already null here, so every early return leaves the caller nothing to
  // release.
  if (!aCredentials) return false;
  nsCString nickname;
  if (NS_FAILED(aCredentials->GetNickname(nickname)) || nickname.IsEmpty()) return false;
  CERTCertificate* cert = PK11_FindCertFromNickname(nickname.get(), nullptr);
  if (!cert) return false;
  SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert, nullptr);
  if (!key) {
    // A certificate without its private key is useless for a handshake, so its reference is
    // dropped here. When both are found they belong to the caller: ConfigureServerLocked destroys
    // them itself, ClientAuthHook passes them on to NSS.
    CERT_DestroyCertificate(cert);
    return false;
  }
  *aCertificate = cert;
  *aKey = key;
  return true;
}

// The count is in entries, not bytes: 1 for levels 1 and 2, 9 for the other models (18 bytes of
// PRUint16 divided by 2). The array is static, so callers must not free it.
const PRUint16* SuitesOf(ovSSLModelSockets::Model aModel, PRUint32* aCount) {
  if (aModel == ovSSLModelSockets::kLevel1 || aModel == ovSSLModelSockets::kLevel2) {
    *aCount = sizeof(kNullSuites) / sizeof(kNullSuites[0]);
    return kNullSuites;
  }
  *aCount = sizeof(kEncryptingSuites) / sizeof(kEncryptingSuites[0]);
  return kEncryptingSuites;
}

// The caller must hold mLock, as Build and ConfigureServer do, because aModel is one of the
// guarded slots.
nsresult ConfigureServerLocked(PRFileDesc* aModel, ovIUserCredentials* aCredentials) {
  CERTCertificate* cert = nullptr;
  SECKEYPrivateKey* key = nullptr;
  if (!FindUserCertificate(aCredentials, &cert, &key)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There is no private key nor certificate to configure the SSL server socket");
    return NS_OK;
  }
  SECStatus status = SSL_ConfigServerCert(aModel, cert, key, nullptr, 0);
  // SSL_ConfigServerCert keeps its own references, so these two are released whether it succeeded
  // or not.
  SECKEY_DestroyPrivateKey(key);
  CERT_DestroyCertificate(cert);
  return status == SECSuccess ? NS_OK : NS_ERROR_FAILURE;
}

}  // namespace

const PRUint16* ovSSLModelSockets::EnabledSuites(Model aModel, PRUint32* aCount) { return SuitesOf(aModel, aCount); }

nsresult ovSSLModelSockets::ConfigureSessionCache() {
  NS_ENSURE_NO_OBJECT;
  static std::once_flag once;
  static bool configured = false;
  // The outcome is kept with the flag: if the one attempt fails, each later call returns
  // NS_ERROR_FAILURE without asking NSS again.
  std::call_once(once, [] { configured = SSL_ConfigServerSessionIDCache(0, 0, 0, nullptr) == SECSuccess; });
  NS_ENSURE_TRUE_LOGGED(configured, "SSL_ConfigServerSessionIDCache", NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(ovSSLModelSockets, ovSSLModelSockets)

namespace {
std::atomic<unsigned> gEnvironments{0};
}  // namespace

// The atomic increment gives each environment its own number, starting at 1, even when two are
// created at once on different threads.
ovSSLModelSockets::ovSSLModelSockets() : mId(++gEnvironments) {}

ovSSLModelSockets::~ovSSLModelSockets() { Close(); }

already_AddRefed<ovSSLModelSockets> ovSSLModelSockets::From(nsISupports* aContext) {
  nsCOMPtr<ovSSLModelSockets> environment = do_QueryInterface(aContext);
  if (!environment) environment = do_GetInterface(aContext);
  return environment.forget();
}

// Environment 3 and peer "bob" give "3/bob". The number is all digits, so the first slash ends it
// and two environments cannot produce the same key, whatever the peer id contains.
nsCString ovSSLModelSockets::SessionPeerId(const nsACString& aPeer) const {
  nsCString id;
  id.AppendInt(mId);
  id.Append('/');
  id.Append(aPeer);
  return id;
}

// Returns an owning pointer, so a hook can go on using the credentials after the lock is released,
// even if Close drops the member meanwhile. Trust works the same way.
nsCOMPtr<ovIUserCredentials> ovSSLModelSockets::Credentials() {
  ovMutexLock lock(mLock);
  return mCredentials;
}

nsCOMPtr<ovITrustDomainManager> ovSSLModelSockets::Trust() {
  ovMutexLock lock(mLock);
  return mTrust;
}

nsresult ovSSLModelSockets::Build(ovIUserCredentials* aCredentials, ovITrustDomainManager* aTrust) {
  nsresult rv = ConfigureSessionCache();
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mCredentials = aCredentials;
  mTrust = aTrust;
  for (int i = 0; i < kModelCount; ++i) {
    // A second Build fills only the empty slots. It replaces the credentials and trust the hooks
    // read, but a server model that already exists gets a new certificate only through
    // ConfigureServer.
    if (mModels[i]) continue;
    PRFileDesc* raw = PR_NewTCPSocket();
    NS_ENSURE_TRUE_LOGGED(raw, "PR_NewTCPSocket()", NS_ERROR_FAILURE);
    // On success the SSL layer sits on top of raw, and closing model closes both. Until then raw
    // must be closed separately.
    PRFileDesc* model = SSL_ImportFD(nullptr, raw);
    if (!model) {
      PR_Close(raw);
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "SSL_ImportFD of a model failed, PR_GetError()=%d", int(PR_GetError()));
      return NS_ERROR_FAILURE;
    }
    // TLS 1.2 and 1.3 only: NSS refuses SSL 2 outright, and SSL 3 and
    // TLS 1.0/1.1 are broken.
    SSLVersionRange range = {SSL_LIBRARY_VERSION_TLS_1_2, SSL_LIBRARY_VERSION_TLS_1_3};
    if (SSL_OptionSet(model, SSL_SECURITY, PR_TRUE) != SECSuccess || SSL_VersionRangeSet(model, &range) != SECSuccess) {
      // The error is logged before PR_Close, which could overwrite it.
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "TLS options of a model refused, PR_GetError()=%d", int(PR_GetError()));
      PR_Close(model);
      return NS_ERROR_FAILURE;
    }
    bool configured = true;
    if (i == kServer) {
      if (NS_FAILED(ConfigureServerLocked(model, aCredentials))) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Server socket could not be configured, PR_GetError=%d",
                     int(PR_GetError()));
        configured = false;
      }
    }
    PRUint32 count = 0;
    const PRUint16* enabled = SuitesOf(Model(i), &count);
    PRUint32 set = 0;
    if (configured) {
      // Every suite NSS knows is set explicitly; only the table's are on.
      for (PRUint16 k = 0; k < SSL_NumImplementedCiphers; ++k)
        SSL_CipherPrefSet(model, SSL_ImplementedCiphers[k], PR_FALSE);
      for (PRUint32 k = 0; k < count; ++k) {
        // A suite NSS refuses is logged and stays off; the others still count. With 2 of 9
        // refused, set ends at 7 and the model is kept.
        if (SSL_CipherPrefSet(model, enabled[k], PR_TRUE) == SECSuccess) {
          ++set;
        } else {
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Failed SSL_CipherPrefSet(%04x, %d), PR_GetError()=%d",
                       unsigned(enabled[k]), 1, int(PR_GetError()));
        }
      }
    }
    // A client model without a single suite could not complete a handshake. If NSS refuses the one
    // suite of level 1, set stays 0, the slot stays null, Import answers NS_ERROR_NOT_AVAILABLE
    // for that level, and a later Build tries it again.
    if (i != kServer && set == 0) {
      PR_Close(model);
      continue;
    }
    mModels[i] = model;
  }
  return NS_OK;
}

// The members are moved out under the lock but released after it, so that neither PR_Close nor the
// destructors of the credentials and trust domains run while mLock is held. A repeated call finds
// null slots and does nothing, which the destructor relies on.
void ovSSLModelSockets::Close() {
  PRFileDesc* models[kModelCount];
  nsCOMPtr<ovIUserCredentials> credentials;
  nsCOMPtr<ovITrustDomainManager> trust;
  {
    ovMutexLock lock(mLock);
    for (int i = 0; i < kModelCount; ++i) {
      models[i] = mModels[i];
      mModels[i] = nullptr;
    }
    credentials = std::move(mCredentials);
    trust = std::move(mTrust);
  }
  for (PRFileDesc* model : models)
    if (model) PR_Close(model);
}

nsresult ovSSLModelSockets::ConfigureServer(ovIUserCredentials* aCredentials) {
  ovMutexLock lock(mLock);
  // Null keeps the stored credentials and configures the model with them again. New ones are
  // stored before the model is checked, so ClientAuthHook uses them even if this call then fails.
  if (aCredentials) mCredentials = aCredentials;
  NS_ENSURE_TRUE_LOGGED(mModels[kServer], "serverModel", NS_ERROR_NOT_AVAILABLE);
  return ConfigureServerLocked(mModels[kServer], mCredentials);
}

nsresult ovSSLModelSockets::Import(Model aModel, PRFileDesc* aDescriptor, PRFileDesc** aSecured) {
  // kModelCount (5) is a valid enum value but no slot, hence the upper bound.
  NS_ENSURE_TRUE(aDescriptor && aSecured && aModel >= 0 && aModel < kModelCount, NS_ERROR_INVALID_ARG);
  // The model is read during the import only; holding the lock keeps a
  // concurrent Close from freeing it.
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mModels[aModel], "model", NS_ERROR_NOT_AVAILABLE);
  PRFileDesc* secured = SSL_ImportFD(mModels[aModel], aDescriptor);
  NS_ENSURE_TRUE_LOGGED(secured, "SSL_ImportFD", NS_ERROR_FAILURE);
  *aSecured = secured;
  return NS_OK;
}

SECStatus ovSSLModelSockets::ClientAuthHook(void* aArg, PRFileDesc*, CERTDistNames*, CERTCertificate** aCertificate,
                                            SECKEYPrivateKey** aKey) {
  auto* environment = static_cast<ovSSLModelSockets*>(aArg);
  nsCOMPtr<ovIUserCredentials> credentials = environment ? environment->Credentials() : nullptr;
  // SECFailure does not end the handshake: NSS goes on without a client certificate, and the
  // server decides whether that will do.
  return FindUserCertificate(credentials, aCertificate, aKey) ? SECSuccess : SECFailure;
}

SECStatus ovSSLModelSockets::AuthCertificateHook(void* aArg, PRFileDesc* aSocket, PRBool aCheckSig, PRBool aIsServer) {
  NS_ENSURE_NO_OBJECT;
  // NSS's own check comes first; the trust domains can only narrow what it accepted.
  SECStatus status = SSL_AuthCertificate(CERT_GetDefaultCertDB(), aSocket, aCheckSig, aIsServer);
  if (status != SECSuccess) return status;
  CERTCertificate* peer = SSL_PeerCertificate(aSocket);
  if (!peer) return SECSuccess;
  nsresult rv;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  if (NS_FAILED(rv) || NS_FAILED(certificate->SetNative(peer))) {
    if (NS_FAILED(rv)) CERT_DestroyCertificate(peer);
    PORT_SetError(SEC_ERROR_LIBRARY_FAILURE);
    return SECFailure;
  }
  auto* environment = static_cast<ovSSLModelSockets*>(aArg);
  nsCOMPtr<ovITrustDomainManager> trust = environment ? environment->Trust() : nullptr;
  // A client is whoever its certificate names; a server must be the peer
  // this side asked for.
  nsCString id;
  // aIsServer describes this end, so the peer is then the client.
  if (aIsServer) {
    if (NS_FAILED(certificate->GetCommonName(id))) id.Truncate();
  } else {
    char* url = SSL_RevealURL(aSocket);
    if (url) {
      id.Assign(url);
      PORT_Free(url);
    }
  }
  PRBool trusted = PR_FALSE;
  // Missing trust domains, an empty id, a failed lookup and a negative verdict all end in the same
  // refusal. A common name that could not be read, or a connection without a URL, therefore fails
  // here as an empty id.
  if (!trust || id.IsEmpty() || NS_FAILED(trust->IsTrustedAs(certificate, id, &trusted)) || !trusted) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_TRUE(%s) failed", aIsServer ? "trust" : "compare");
    PORT_SetError(SEC_ERROR_UNTRUSTED_ISSUER);
    return SECFailure;
  }
  return SECSuccess;
}
