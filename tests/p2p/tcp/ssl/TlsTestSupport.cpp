/*
 * Runs shell commands and background peer programs for the TLS tests, and builds the certificate
 * databases and the TLS environment they share. Peer forks a shell in a process group of its own,
 * so Stop can end a whole pipeline; Wait and Output watch it in between. A test starts a server,
 * calls WaitListening on its port, then connects. TlsWorld is constructed on the first Get and
 * runs its steps in a fixed order, stopping at the first failure, so callers check Ready() before
 * using it.
 */
#include "TlsTestSupport.h"

#include <prio.h>
#include <prnetdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"

namespace ovtest {

int Shell(const std::string& aCommand, std::string* aOutput) {
  // The braces make both redirections cover a compound command: with "a; b", the output and errors
  // of a and b are both captured. A tool that asks for input meets end of file instead of hanging
  // the test.
  std::string command = "{ " + aCommand + "; } 2>&1 < /dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  std::string output;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  // pclose gives a wait status, not an exit code: exit 3 comes back as 3, death by a signal as -1,
  // the same value as a failed popen.
  int status = pclose(pipe);
  if (aOutput) *aOutput = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Peer::Start(const std::string& aCommand, const std::string& aOutputFile) {
  mOutputFile = aOutputFile;
  // Standard input is a pipe this side keeps open until Stop: servers
  // quit at the end of their input.
  int input[2];
  // Without close-on-exec, a program started later could inherit the write end, and closing mInput
  // would no longer mean end of input for this peer. If the pipe fails, mPid stays -1 and Wait and
  // Stop have nothing to act on.
  if (pipe2(input, O_CLOEXEC) != 0) return;
  mPid = fork();
  if (mPid == 0) {
    setpgid(0, 0);
    // The duplicate on descriptor 0 doesn't carry the close-on-exec flag, so it survives execl.
    dup2(input[0], 0);
    // NSPR's sockets are inherited across exec: a peer must not keep this
    // process's listening ports open after it closed them.
    close_range(3, ~0u, 0);
    execl("/bin/sh", "sh", "-c", ("(" + aCommand + ") > " + aOutputFile + " 2>&1").c_str(), (char*)nullptr);
    // _exit skips the exit handlers and stream buffers copied from the test process by fork.
    _exit(127);
  }
  close(input[0]);
  mInput = input[1];
}

// Polls every 10 ms without blocking. Death by a signal gives 128; -1 also means that nothing was
// started or that the exit was already collected.
int Peer::Wait(int aSeconds) {
  if (mPid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
      // Once collected, the process id may be reused, so it's forgotten here and a later Stop
      // won't signal it.
      mPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// May be called repeatedly, as the destructor does after an explicit Stop: both members are back
// at -1 by then.
void Peer::Stop() {
  if (mInput >= 0) close(mInput);
  mInput = -1;
  if (mPid <= 0) return;
  // The process group made at Start: the shell and its pipeline.
  kill(-mPid, SIGKILL);
  int status = 0;
  waitpid(mPid, &status, 0);
  mPid = -1;
}

// Rereads the whole file on each call, so a test can poll it while the peer still writes. A file
// that can't be opened gives an empty string.
std::string Peer::Output() const {
  std::ifstream in(mOutputFile);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitListening(unsigned short aPort, int aSeconds) {
  return WaitFor(
      [&] {
        // Each attempt takes a new socket. A successful one is a real connection closed at once,
        // so the server sees one client that never speaks before the test's own.
        PRFileDesc* fd = PR_NewTCPSocket();
        PRNetAddr addr;
        PR_InitializeNetAddr(PR_IpAddrLoopback, aPort, &addr);
        bool ok = PR_Connect(fd, &addr, PR_SecondsToInterval(1)) == PR_SUCCESS;
        PR_Close(fd);
        return ok;
      },
      std::chrono::seconds(aSeconds));
}

nsresult ReadUntil(ovISocketWrapper* aConnection, const std::string& aWanted, std::string* aRead) {
  PRFileDesc* fd = nullptr;
  nsresult rv = aConnection->GetFileDesc(&fd);
  if (NS_FAILED(rv)) return rv;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    PRPollDesc pd = {fd, PR_POLL_READ, 0};
    PR_Poll(&pd, 1, PR_MillisecondsToInterval(100));
    char buffer[256];
    PRUint32 n = 0;
    // Reads even when the poll timed out; would-block just starts another round until the
    // deadline.
    rv = aConnection->Read(buffer, sizeof(buffer), &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) continue;
    if (NS_FAILED(rv)) return rv;
    if (n == 0) return NS_ERROR_NET_INTERRUPT;
    aRead->append(buffer, n);
    // Searches all the text gathered so far, so a wanted string split over two reads is still
    // found.
    if (aRead->find(aWanted) != std::string::npos) return NS_OK;
  }
  return NS_ERROR_NET_TIMEOUT;
}

std::string TlsWorld::Domain() const { return OV_USERS_DOMAIN; }

TlsWorld& TlsWorld::Get() { return Get(ModuleEnvironment::Runtime().Profile()); }

TlsWorld& TlsWorld::Get(const std::string& aProfile) {
  // Only the first call's profile counts; later calls return the same world whatever they pass.
  // It's never deleted, so its references aren't released during static destruction.
  static TlsWorld* world = new TlsWorld(aProfile);
  return *world;
}

TlsWorld::TlsWorld(const std::string& aProfile) {
  const std::string& profile = aProfile;
  mPki = MakeTempDir("ov-tls-pki");
  mPeerDb = mPki + "/peerdb";
  std::string domain = OV_USERS_DOMAIN;
  std::string out;
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/p2p/tcp/ssl/make-test-pki";
  if (Shell(script + " " + mPki + " " + domain + " " OV_HUBS_DOMAIN, &out) != 0) {
    ADD_FAILURE() << out;
    return;
  }
  // The profile's database, made before NSS opens it.
  for (const std::string& db : {"sql:" + profile, "sql:" + mPeerDb}) {
    if (db == "sql:" + mPeerDb) std::filesystem::create_directories(mPeerDb);
    // Order matters: -N creates the database that the -A commands then fill.
    const std::string cmds[] = {
        "certutil -N -d " + db + " --empty-password",
        "certutil -A -d " + db + " -n 'Ovelandi Root CA' -t CT,C,C -i " + mPki + "/root-ca.pem",
        "certutil -A -d " + db + " -n " + domain + " -t CT,C,C -i " + mPki + "/users-ca.pem",
        "certutil -A -d " + db + " -n " OV_HUBS_DOMAIN " -t CT,C,C -i " + mPki + "/hubs-ca.pem",
        "certutil -A -d " + db + " -n 'Other CA' -t CT,C,C -i " + mPki + "/other-ca.pem",
    };
    for (const std::string& cmd : cmds) {
      if (Shell(cmd, &out) != 0) {
        ADD_FAILURE() << cmd << ": " << out;
        return;
      }
    }
  }
  // Both certificates arrive under the same nickname, so bob must be renamed before alice is
  // imported into the peers' database.
  const std::string imports[] = {
      "pk12util -i " + mPki + "/alice.p12 -d sql:" + profile + " -W ''",
      // The NSS peers' database: nicknames of their own.
      "pk12util -i " + mPki + "/bob.p12 -d sql:" + mPeerDb + " -W ''",
      "certutil -d sql:" + mPeerDb + " --rename -n 'Ovelandi User Certificate' --new-n bob",
      "pk12util -i " + mPki + "/alice.p12 -d sql:" + mPeerDb + " -W ''",
      "certutil -d sql:" + mPeerDb + " --rename -n 'Ovelandi User Certificate' --new-n alice",
  };
  for (const std::string& cmd : imports) {
    if (Shell(cmd, &out) != 0) {
      ADD_FAILURE() << cmd << ": " << out;
      return;
    }
  }
  nsresult rv;
  nsCOMPtr<nsISupports> psm = do_GetService("@mozilla.org/psm;1", &rv);
  if (NS_FAILED(rv)) {
    ADD_FAILURE() << "NSS did not open";
    return;
  }
  mCredentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID);
  mTrust = do_CreateInstance(OV_TRUSTDOMAINMANAGER_CONTRACTID);
  // These strings must match the nicknames given to certutil above.
  if (!mCredentials || !mTrust ||
      NS_FAILED(mCredentials->Init(nsCString("Ovelandi User Certificate"), nsCString(domain.c_str()))) ||
      NS_FAILED(mTrust->AddTrustedCertificate(nsCString(domain.c_str()))) ||
      NS_FAILED(mTrust->AddTrustedCertificate(nsCString(OV_HUBS_DOMAIN)))) {
    ADD_FAILURE() << "credentials or trust domains";
    return;
  }
  mEnvironment = new ovSSLModelSockets();
  if (NS_FAILED(mEnvironment->Build(mCredentials, mTrust))) {
    ADD_FAILURE() << "models";
    return;
  }
  mReady = true;
}

}  // namespace ovtest
