// The MFP crypto tests' world: the module on a profile whose NSS database
// holds the test PKI (make-test-pki) with the authorities trusted by NSS
// and the users' and hubs' authorities in the trust domains; alice and bob
// (users' authority), carol from the second authority only, and "small"
// (users' authority, 1024-bit key) each under their own nickname with
// their keys. Each has a network context double giving its credentials
// and the trust domains, for a crypto callback's Init. The PKI's files
// (PEM certificates and keys) stay in Pki() for openssl to check against.
#ifndef OV_TESTS_P2P_MFP_CRYPTO_MFPCRYPTOWORLD_H_
#define OV_TESTS_P2P_MFP_CRYPTO_MFPCRYPTOWORLD_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovICertificate.h"
#include "ovINetworkContext.h"
#include "ovITrustDomainManager.h"
#include "p2p/mfp/crypto/ovMFPCryptoCallback.h"

namespace mfpcrypto {

class World {
 public:
  static World& Get();
  bool Ready() const { return mReady; }
  const std::string& Pki() const { return mPki; }
  // A network context for the named user ("alice", "bob", "carol",
  // "small").
  ovINetworkContext* Context(const std::string& aUser);
  ovITrustDomainManager* Trust() const { return mTrust; }
  // A crypto callback initialised for the user (null on failure).
  nsRefPtr<ovMFPCryptoCallback> Callback(const std::string& aUser);
  // The user's certificate from the database.
  nsCOMPtr<ovICertificate> Certificate(const std::string& aUser);
  // The bytes of a file of the PKI.
  std::string File(const std::string& aName) const;

 private:
  World();
  bool mReady = false;
  std::string mPki;
  nsCOMPtr<ovITrustDomainManager> mTrust;
  std::vector<std::pair<std::string, nsCOMPtr<ovINetworkContext>>> mContexts;
};

// Runs a shell command; its exit status and output.
int Run(const std::string& aCommand, std::string* aOutput = nullptr);
// Hex of bytes, lower case.
std::string Hex(const void* aBytes, size_t aLength);

}  // namespace mfpcrypto

#endif  // OV_TESTS_P2P_MFP_CRYPTO_MFPCRYPTOWORLD_H_
