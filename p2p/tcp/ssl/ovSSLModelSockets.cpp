#include "p2p/tcp/ssl/ovSSLModelSockets.h"

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <sslerr.h>
#include <sslproto.h>

#include <mutex>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "ovIUserNameUtil.h"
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

struct Environment {
  ovMutex lock;
  PRFileDesc* models[ovSSLModelSockets::kModelCount] OV_GUARDED_BY(lock) = {};
  nsCOMPtr<ovIUserCredentials> credentials OV_GUARDED_BY(lock);
  nsCOMPtr<ovITrustDomainManager> trust OV_GUARDED_BY(lock);
};

Environment& Env() {
  static Environment* env = new Environment;
  return *env;
}

nsCOMPtr<ovIUserCredentials> Credentials() {
  ovMutexLock lock(Env().lock);
  return Env().credentials;
}

// The user's certificate and key, both or neither.
bool FindUserCertificate(ovIUserCredentials* aCredentials, CERTCertificate** aCertificate, SECKEYPrivateKey** aKey) {
  *aCertificate = nullptr;
  *aKey = nullptr;
  if (!aCredentials) return false;
  nsCString nickname;
  if (NS_FAILED(aCredentials->GetNickname(nickname)) || nickname.IsEmpty()) return false;
  CERTCertificate* cert = PK11_FindCertFromNickname(nickname.get(), nullptr);
  if (!cert) return false;
  SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert, nullptr);
  if (!key) {
    CERT_DestroyCertificate(cert);
    return false;
  }
  *aCertificate = cert;
  *aKey = key;
  return true;
}

const PRUint16* SuitesOf(ovSSLModelSockets::Model aModel, PRUint32* aCount) {
  if (aModel == ovSSLModelSockets::kLevel1 || aModel == ovSSLModelSockets::kLevel2) {
    *aCount = sizeof(kNullSuites) / sizeof(kNullSuites[0]);
    return kNullSuites;
  }
  *aCount = sizeof(kEncryptingSuites) / sizeof(kEncryptingSuites[0]);
  return kEncryptingSuites;
}

nsresult ConfigureServerLocked(PRFileDesc* aModel, ovIUserCredentials* aCredentials) {
  CERTCertificate* cert = nullptr;
  SECKEYPrivateKey* key = nullptr;
  if (!FindUserCertificate(aCredentials, &cert, &key)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There is no private key nor certificate to configure the SSL server socket");
    return NS_OK;
  }
  SECStatus status = SSL_ConfigServerCert(aModel, cert, key, nullptr, 0);
  SECKEY_DestroyPrivateKey(key);
  CERT_DestroyCertificate(cert);
  return status == SECSuccess ? NS_OK : NS_ERROR_FAILURE;
}

}  // namespace

const PRUint16* ovSSLModelSockets::EnabledSuites(Model aModel, PRUint32* aCount) { return SuitesOf(aModel, aCount); }

nsresult ovSSLModelSockets::ConfigureSessionCache() {
  static std::once_flag once;
  static bool configured = false;
  std::call_once(once, [] { configured = SSL_ConfigServerSessionIDCache(0, 0, 0, nullptr) == SECSuccess; });
  NS_ENSURE_TRUE_LOGGED(configured, "SSL_ConfigServerSessionIDCache", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovSSLModelSockets::Build(ovIUserCredentials* aCredentials, ovITrustDomainManager* aTrust) {
  nsresult rv = ConfigureSessionCache();
  NS_ENSURE_SUCCESS(rv, rv);
  Environment& env = Env();
  ovMutexLock lock(env.lock);
  env.credentials = aCredentials;
  env.trust = aTrust;
  for (int i = 0; i < kModelCount; ++i) {
    if (env.models[i]) continue;
    PRFileDesc* raw = PR_NewTCPSocket();
    NS_ENSURE_TRUE_LOGGED(raw, "PR_NewTCPSocket()", NS_ERROR_FAILURE);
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
        if (SSL_CipherPrefSet(model, enabled[k], PR_TRUE) == SECSuccess) {
          ++set;
        } else {
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Failed SSL_CipherPrefSet(%04x, %d), PR_GetError()=%d",
                       unsigned(enabled[k]), 1, int(PR_GetError()));
        }
      }
    }
    if (i != kServer && set == 0) {
      PR_Close(model);
      continue;
    }
    env.models[i] = model;
  }
  return NS_OK;
}

void ovSSLModelSockets::Close() {
  Environment& env = Env();
  PRFileDesc* models[kModelCount];
  nsCOMPtr<ovIUserCredentials> credentials;
  nsCOMPtr<ovITrustDomainManager> trust;
  {
    ovMutexLock lock(env.lock);
    for (int i = 0; i < kModelCount; ++i) {
      models[i] = env.models[i];
      env.models[i] = nullptr;
    }
    credentials = std::move(env.credentials);
    trust = std::move(env.trust);
  }
  for (PRFileDesc* model : models)
    if (model) PR_Close(model);
}

nsresult ovSSLModelSockets::ConfigureServer(ovIUserCredentials* aCredentials) {
  Environment& env = Env();
  ovMutexLock lock(env.lock);
  if (aCredentials) env.credentials = aCredentials;
  NS_ENSURE_TRUE_LOGGED(env.models[kServer], "serverModel", NS_ERROR_NOT_AVAILABLE);
  return ConfigureServerLocked(env.models[kServer], env.credentials);
}

nsresult ovSSLModelSockets::Import(Model aModel, PRFileDesc* aDescriptor, PRFileDesc** aSecured) {
  NS_ENSURE_TRUE(aDescriptor && aSecured && aModel >= 0 && aModel < kModelCount, NS_ERROR_INVALID_ARG);
  Environment& env = Env();
  // The model is read during the import only; holding the lock keeps a
  // concurrent Close from freeing it.
  ovMutexLock lock(env.lock);
  NS_ENSURE_TRUE_LOGGED(env.models[aModel], "model", NS_ERROR_NOT_AVAILABLE);
  PRFileDesc* secured = SSL_ImportFD(env.models[aModel], aDescriptor);
  NS_ENSURE_TRUE_LOGGED(secured, "SSL_ImportFD", NS_ERROR_FAILURE);
  *aSecured = secured;
  return NS_OK;
}

SECStatus ovSSLModelSockets::ClientAuthHook(void*, PRFileDesc*, CERTDistNames*, CERTCertificate** aCertificate,
                                            SECKEYPrivateKey** aKey) {
  nsCOMPtr<ovIUserCredentials> credentials = Credentials();
  return FindUserCertificate(credentials, aCertificate, aKey) ? SECSuccess : SECFailure;
}

SECStatus ovSSLModelSockets::AuthCertificateHook(void*, PRFileDesc* aSocket, PRBool aCheckSig, PRBool aIsServer) {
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
  if (aIsServer) {
    nsCOMPtr<ovITrustDomainManager> trust;
    {
      ovMutexLock lock(Env().lock);
      trust = Env().trust;
    }
    PRBool trusted = PR_FALSE;
    if (!trust || NS_FAILED(trust->IsTrusted(certificate, &trusted)) || !trusted) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_TRUE(%s) failed", "trust");
      PORT_SetError(SEC_ERROR_UNTRUSTED_ISSUER);
      return SECFailure;
    }
    return SECSuccess;
  }
  // The server must be certified by the authority of its peer id's domain.
  char* url = SSL_RevealURL(aSocket);
  nsCString expected(url ? url : "");
  if (url) PORT_Free(url);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  nsCString domain;
  nsCOMPtr<ovICertificate> authority = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  nsCOMPtr<ovICertificate> issuer;
  PRBool equal = PR_FALSE;
  if (NS_FAILED(rv) || !authority || NS_FAILED(names->Parse(expected)) || NS_FAILED(names->GetDomain(domain)) ||
      domain.IsEmpty() || NS_FAILED(authority->InitFromNickname(domain)) ||
      NS_FAILED(certificate->GetIssuer(getter_AddRefs(issuer))) || !issuer ||
      NS_FAILED(authority->Equals(issuer, &equal)) || !equal) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_TRUE(%s) failed", "compare");
    PORT_SetError(SEC_ERROR_UNTRUSTED_ISSUER);
    return SECFailure;
  }
  return SECSuccess;
}
