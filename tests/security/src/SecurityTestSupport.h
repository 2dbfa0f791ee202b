// A running platform with a fresh profile for the security tests: the
// components registered as the module's table would, NSS opened by the
// security manager on demand, and the NSS and OpenSSL command-line tools
// as the peers that read and write the files.
#ifndef OV_TESTS_SECURITY_SRC_SECURITYTESTSUPPORT_H_
#define OV_TESTS_SECURITY_SRC_SECURITYTESTSUPPORT_H_

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsISupports.h"

class nsIInputStream;
class nsIStorageStream;

namespace ovtest {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command; aInput, when given, is its standard input.
CommandResult RunCommand(const std::string& aCommand, const std::string* aInput = nullptr);

std::vector<unsigned char> ReadFile(const fs::path& aPath);
void WriteFile(const fs::path& aPath, const std::vector<unsigned char>& aBytes);
std::string Quote(const std::string& aText);

// A stream over a copy of the bytes.
nsresult NewByteStream(const std::vector<unsigned char>& aBytes, nsIInputStream** aResult);
std::vector<unsigned char> StorageBytes(nsIStorageStream* aStorage);

// Which components a test wants registered besides the security ones.
enum ComponentSet : unsigned {
  kCoreRandom = 1u << 0,   // the Mersenne Twister behind the secured generator
  kThreadPool = 1u << 1,   // background key generation
  kPasswordPrompt = 1u << 2,
  kCredentials = 1u << 3,
  kAllComponents = ~0u,
};

class NssProfileTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registered in SetUp; a test may narrow it before calling
  // NssProfileTest::SetUp itself.
  virtual unsigned Components() const { return kAllComponents; }

  // Gets the security manager: NSS opens for the profile.
  nsresult OpenNss();
  std::string Db() const { return "sql:" + mProfile.string(); }
  // certutil -N: an empty key database, as NSS tools make them.
  void MakeDatabase();
  // A self-signed CA with its key in the profile, trusted "CT,CT,CT".
  void MakeCertificateAuthority(const std::string& aNickname, const std::string& aSubject);
  // Points the directory service's profile at aDirectory (which need not
  // exist: the security manager then cannot open NSS).
  void SetProfileDirectory(const fs::path& aDirectory);
  // Closes NSS and the platform (idempotent); TearDown calls it. The NSS
  // objects a test holds must go first: DropNssObjects lets it.
  void ShutDown();
  virtual void DropNssObjects() {}
  // After ShutDown: the platform again, over a new empty profile.
  void Restart();

  fs::path mDir, mProfile;
  nsCOMPtr<nsISupports> mPsm;
  bool mRunning = false;
};

}  // namespace ovtest


#include "nsIInputStream.h"
#include "nsISupportsImpl.h"

namespace ovtest {

// A blocking stream over bytes that counts its reads and can be told to
// end early (it then still reports every byte as available), or to report
// at most aAvailable bytes available at a time (as a pipe still being
// filled or a socket does) while reading gives everything.
class CountingStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  explicit CountingStream(std::vector<unsigned char> aBytes, size_t aDeliver = size_t(-1),
                          size_t aAvailable = size_t(-1))
      : mBytes(std::move(aBytes)), mDeliver(aDeliver < mBytes.size() ? aDeliver : mBytes.size()),
        mAvailable(aAvailable) {}

  unsigned mReads = 0;
  size_t mPosition = 0;

 private:
  ~CountingStream() = default;
  std::vector<unsigned char> mBytes;
  size_t mDeliver;
  size_t mAvailable;
};

}  // namespace ovtest

#endif  // OV_TESTS_SECURITY_SRC_SECURITYTESTSUPPORT_H_
