// The TLS tests' world: the module registered on a real profile whose NSS
// database holds the test PKI (make-test-pki): the root, the users' and
// the hubs' authorities trusted (by NSS and the trust domains, under their
// domains' names, as a network context lists them), the second authority
// trusted by NSS but by no trust domain, and alice's certificate and key
// as the user's under "Ovelandi User Certificate". Its TLS environment
// (model sockets, hooks) is built for alice; wrappers are secured with
// Environment() as their context.
// Peers are OpenSSL and NSS command-line programs started in the
// background and stopped by their own process id.
#ifndef OV_TESTS_P2P_TCP_SSL_TLSTESTSUPPORT_H_
#define OV_TESTS_P2P_TCP_SSL_TLSTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "nsCOMPtr.h"
#include "ovISocketWrapper.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"

namespace ovtest {

// Exit status and output (stdout and stderr) of a shell command.
int Shell(const std::string& aCommand, std::string* aOutput = nullptr);

// A background program in a process group of its own, its standard input
// a pipe held open until Stop, its output in a file. Stop kills that
// group and waits for it.
class Peer {
 public:
  Peer() = default;
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  void Start(const std::string& aCommand, const std::string& aOutputFile);
  // The exit status, waiting at most aSeconds; -1 when still running.
  int Wait(int aSeconds);
  void Stop();
  std::string Output() const;

 private:
  pid_t mPid = -1;
  int mInput = -1;
  std::string mOutputFile;
};

// Waits until something listens on 127.0.0.1:aPort.
bool WaitListening(unsigned short aPort, int aSeconds = 10);

// Reads from a server connection until aWanted arrived or it failed (its
// result), waiting on the descriptor for at most 20 s; the handshake runs
// inside the reads.
nsresult ReadUntil(ovISocketWrapper* aConnection, const std::string& aWanted, std::string* aRead);

class TlsWorld {
 public:
  // Made once per program, on the module environment's profile (tests)
  // or on aProfile (benchmarks, before NSS opens there).
  static TlsWorld& Get();
  static TlsWorld& Get(const std::string& aProfile);
  const std::string& Pki() const { return mPki; }
  // An NSS database for the NSS peers, with bob's and alice's
  // certificates ("bob", "alice") and the authorities.
  const std::string& PeerDb() const { return mPeerDb; }
  std::string Domain() const;
  ovIUserCredentials* Credentials() const { return mCredentials; }
  ovITrustDomainManager* Trust() const { return mTrust; }
  ovSSLModelSockets* Environment() const { return mEnvironment; }
  bool Ready() const { return mReady; }

 private:
  explicit TlsWorld(const std::string& aProfile);
  std::string mPki, mPeerDb;
  nsCOMPtr<ovIUserCredentials> mCredentials;
  nsCOMPtr<ovITrustDomainManager> mTrust;
  nsRefPtr<ovSSLModelSockets> mEnvironment;
  bool mReady = false;
};

}  // namespace ovtest

#endif  // OV_TESTS_P2P_TCP_SSL_TLSTESTSUPPORT_H_
