/*
 * Builds, once per process, the certificates, NSS database and per-user contexts that the MFP
 * tests share. The constructor works in a fixed order: a script makes the test authorities and
 * users, command-line tools add special cases and fill the profile's database, and only then are
 * the security service, trust domains and credentials set up on top. A failing step records a test
 * failure and returns before mReady is set, so tests check Ready() first. The accessors afterwards
 * look up a user's context or build a callback or certificate from it.
 */
#include "MFPCryptoWorld.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ContextDouble.h"
#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIUserCredentials.h"
#include "ovModuleTestSupport.h"

namespace mfpcrypto {

int Run(const std::string& aCommand, std::string* aOutput) { return ovtest::Shell(aCommand, aOutput); }

// Two lower-case digits for each byte, high half first: 0x3f gives "3f". A length of zero gives an
// empty string.
std::string Hex(const void* aBytes, size_t aLength) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(aBytes);
  for (size_t i = 0; i < aLength; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Built on the first call and never deleted, so its references are not released during static
// destruction at exit. That first call needs the module environment running, because the
// constructor asks it for the profile.
World& World::Get() {
  static World* world = new World();
  return *world;
}

// A file that cannot be opened gives an empty string, not an error.
std::string World::File(const std::string& aName) const {
  std::ifstream in(mPki + "/" + aName, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

World::World() {
  const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
  mPki = ovtest::MakeTempDir("ov-mfp-pki");
  const std::string domain = OV_USERS_DOMAIN;
  std::string out;
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/p2p/tcp/ssl/make-test-pki";
  if (Run(script + " " + mPki + " " + domain + " " OV_HUBS_DOMAIN, &out) != 0) {
    ADD_FAILURE() << out;
    return;
  }
  const std::string& d = mPki;
  const std::string db = "sql:" + profile;
  // The order matters: a request exists before it is signed, and the database before anything is
  // added. The users and hubs authorities get their domain names as nicknames, the names
  // AddTrustedCertificate is given below. "Other CA" enters the database but not the trust
  // domains.
  const std::string cmds[] = {
      // carol from the second authority only; "small" with a 1024-bit key.
      "openssl req -newkey rsa:2048 -nodes -sha256 -subj /O=Ovelandi/CN=carol@" + domain + " -keyout " + d +
          "/carol-other.key -out " + d + "/carol-other.csr",
      "openssl x509 -req -in " + d + "/carol-other.csr -CA " + d + "/other-ca.pem -CAkey " + d +
          "/other-ca.key -set_serial 203 -days 30 -sha256 -extfile " + d + "/keys/user.ext -out " + d +
          "/carol-other.pem",
      "openssl req -newkey rsa:1024 -nodes -sha256 -subj /O=Ovelandi/CN=small@" + domain + " -keyout " + d +
          "/small.key -out " + d + "/small.csr",
      "openssl x509 -req -in " + d + "/small.csr -CA " + d + "/users-ca.pem -CAkey " + d +
          "/keys/OvelandiUsersCA.key -set_serial 104 -days 30 -sha256 -extfile " + d + "/keys/user.ext -out " + d +
          "/small.pem",
      "certutil -N -d " + db + " --empty-password",
      "certutil -A -d " + db + " -n 'Ovelandi Root CA' -t CT,C,C -i " + d + "/root-ca.pem",
      "certutil -A -d " + db + " -n " + domain + " -t CT,C,C -i " + d + "/users-ca.pem",
      "certutil -A -d " + db + " -n " OV_HUBS_DOMAIN " -t CT,C,C -i " + d + "/hubs-ca.pem",
      "certutil -A -d " + db + " -n 'Other CA' -t CT,C,C -i " + d + "/other-ca.pem",
  };
  for (const std::string& cmd : cmds) {
    if (Run(cmd, &out) != 0) {
      ADD_FAILURE() << cmd << ": " << out;
      return;
    }
  }
  for (const char* user : {"alice", "bob", "carol-other", "small"}) {
    std::string name = user;
    // The files are called carol-other, but the database nickname is "carol", which the
    // credentials and Certificate() use.
    std::string nick = name == "carol-other" ? "carol" : name;
    // PKCS #12 carries the private key along with the certificate, which certutil -A would not
    // import.
    const std::string steps[] = {
        "openssl pkcs12 -export -in " + d + "/" + name + ".pem -inkey " + d + "/" + name + ".key -name " + nick +
            " -passout pass: -out " + d + "/" + nick + "-own.p12",
        "pk12util -i " + d + "/" + nick + "-own.p12 -d " + db + " -W ''",
    };
    for (const std::string& cmd : steps) {
      if (Run(cmd, &out) != 0) {
        ADD_FAILURE() << cmd << ": " << out;
        return;
      }
    }
  }
  nsresult rv;
  // Requested only now, so that NSS opens a database that the tools have already filled.
  nsCOMPtr<nsISupports> psm = do_GetService("@mozilla.org/psm;1", &rv);
  if (NS_FAILED(rv)) {
    ADD_FAILURE() << "NSS did not open";
    return;
  }
  mTrust = do_CreateInstance(OV_TRUSTDOMAINMANAGER_CONTRACTID);
  if (!mTrust || NS_FAILED(mTrust->AddTrustedCertificate(nsCString(domain.c_str()))) ||
      NS_FAILED(mTrust->AddTrustedCertificate(nsCString(OV_HUBS_DOMAIN)))) {
    ADD_FAILURE() << "trust domains";
    return;
  }
  for (const char* user : {"alice", "bob", "carol", "small"}) {
    nsCOMPtr<ovIUserCredentials> credentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID);
    if (!credentials || NS_FAILED(credentials->Init(nsCString(user), nsCString(domain.c_str())))) {
      ADD_FAILURE() << "credentials of " << user;
      return;
    }
    // Each user has a context with its own credentials, while all of them share one trust domain
    // manager.
    nsRefPtr<sessiontest::ContextDouble> context = new sessiontest::ContextDouble(nullptr);
    context->mCredentials = credentials;
    context->RegisterInterface(NS_GET_IID(ovITrustDomainManager), mTrust);
    mContexts.emplace_back(user, context.get());
  }
  mReady = true;
}

// Gives null for a name without a context; "carol-other" is one, as only the nickname is stored.
ovINetworkContext* World::Context(const std::string& aUser) {
  for (auto& entry : mContexts) {
    if (entry.first == aUser) return entry.second;
  }
  return nullptr;
}

// Each call makes a new callback on the user's shared context, or gives null when Init fails.
nsRefPtr<ovMFPCryptoCallback> World::Callback(const std::string& aUser) {
  nsRefPtr<ovMFPCryptoCallback> callback = new ovMFPCryptoCallback();
  if (NS_FAILED(callback->Init(Context(aUser)))) return nullptr;
  return callback;
}

nsCOMPtr<ovICertificate> World::Certificate(const std::string& aUser) {
  nsCOMPtr<ovICertificate> cert = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  if (!cert || NS_FAILED(cert->InitFromNickname(nsCString(aUser.c_str())))) return nullptr;
  return cert;
}

}  // namespace mfpcrypto
