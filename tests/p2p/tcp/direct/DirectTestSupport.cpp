/*
 * Gives the connection tests their shared pieces: listeners that record callbacks, host
 * descriptions built from plain values, a loopback server, and a fixture that brings networking up
 * and down. A test usually takes a mechanism from the fixture, points it at a host or the server,
 * then waits while the fixture pumps the thread's event queue until the listener has counted a
 * result. Most helpers report problems through non-fatal expectations, so a test can carry on with
 * a null or partly built object.
 */
#include "DirectTestSupport.h"

#include <chrono>
#include <thread>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIIPAddress.h"
#include "ovIPeerIdentification.h"
#include "ovModuleTestSupport.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prnetdb.h>

namespace ovtest {

NS_IMPL_ISUPPORTS(MechanismListener, ovIConnectionMechanismListener)

NS_IMETHODIMP MechanismListener::OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                                                   ovISocketWrapper* aSocketWrapper) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mStatus = aStatus;
    mMechanism = aMechanism;
    mConnection = aSocketWrapper;
  }
  // Raised only after the fields are stored, because WaitForResult polls this counter without
  // taking the mutex; a non-zero count therefore means the result is already in place.
  ++mCalls;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(RecordingConfigurator, ovISocketConfigurator)

NS_IMETHODIMP RecordingConfigurator::Configure(nsISupports*, ovISocketWrapper* aConnection, ovIHostInfoStructure*) {
  ++mCalls;
  // A null connection is still counted, but it yields NS_ERROR_INVALID_ARG whatever result the
  // test configured.
  return aConnection ? mResult : NS_ERROR_INVALID_ARG;
}

namespace {
nsCOMPtr<ovIIPAddress> Address(const std::string& aText, bool aAccessible) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  EXPECT_TRUE(address);
  if (!address) return nullptr;
  EXPECT_EQ(address->FromString(nsCString(aText.c_str())), NS_OK) << aText;
  address->SetAccessible(aAccessible ? PR_TRUE : PR_FALSE);
  return address;
}
}  // namespace

nsCOMPtr<ovHostInfoStructureMutable> MakeHost(const HostShape& aShape) {
  nsCOMPtr<ovHostInfoStructureMutable> host = new ovHostInfoStructureMutable(nullptr, nsCString(aShape.mPeer.c_str()));
  // An empty address string skips the setter, so the matching accessible flag then has no effect.
  if (!aShape.mGlobal.empty()) {
    EXPECT_EQ(host->SetGlobalAddress(Address(aShape.mGlobal, aShape.mGlobalAccessible)), NS_OK);
  }
  if (!aShape.mLocal.empty()) {
    EXPECT_EQ(host->SetLocalAddress(Address(aShape.mLocal, aShape.mLocalAccessible)), NS_OK);
  }
  if (aShape.mHttpsTunnelling) {
    EXPECT_EQ(host->SetHttpsTunneling(PR_TRUE), NS_OK);
  }
  if (aShape.mIdentified) {
    nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    EXPECT_TRUE(identification);
    if (identification) {
      EXPECT_EQ(identification->SetPeerId(nsCString(aShape.mPeer.c_str())), NS_OK);
      EXPECT_EQ(host->SetPeerIdentification(identification), NS_OK);
    }
  }
  return host;
}

nsCOMPtr<ovIHostInfoStructure> Snapshot(ovHostInfoStructureMutable* aHost) {
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  EXPECT_EQ(aHost->GetHostInfoStructure(getter_AddRefs(snapshot)), NS_OK);
  return snapshot;
}

bool GlobalAccessible(ovHostInfoStructureMutable* aHost) {
  nsCOMPtr<ovIIPAddress> address;
  // False covers a failed getter and a missing address as well as one marked inaccessible.
  if (NS_FAILED(Snapshot(aHost)->GetGlobalAddress(getter_AddRefs(address))) || !address) return false;
  PRBool accessible = PR_FALSE;
  address->GetAccessible(&accessible);
  return accessible;
}

LoopbackServer::LoopbackServer(int aPort, int aBacklog) {
  mListen = PR_OpenTCPSocket(PR_AF_INET);
  PRSocketOptionData reuse;
  reuse.option = PR_SockOpt_Reuseaddr;
  reuse.value.reuse_addr = PR_TRUE;
  // Must precede PR_Bind, since address reuse is consulted when the port is bound.
  PR_SetSocketOption(mListen, &reuse);
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, PRUint16(aPort), &addr);
  if (PR_Bind(mListen, &addr) != PR_SUCCESS || PR_Listen(mListen, aBacklog) != PR_SUCCESS) {
    // Fatal assertions cannot be used in a constructor, so this records a failure and returns
    // before mPort is assigned.
    ADD_FAILURE() << "cannot listen on 127.0.0.1:" << aPort;
    return;
  }
  // Reads the bound address back, so passing port 0 lets the system pick a free port and mPort
  // still holds the real one, in host byte order.
  PR_GetSockName(mListen, &addr);
  mPort = PR_ntohs(addr.inet.port);
}

LoopbackServer::~LoopbackServer() {
  if (mListen) PR_Close(mListen);
}

// Returns null on timeout or error. The caller must close the accepted socket, as the destructor
// closes only the listening one.
PRFileDesc* LoopbackServer::Accept(int aSeconds) {
  return PR_Accept(mListen, nullptr, PR_SecondsToInterval(aSeconds));
}

void NetworkFixture::SetUp() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  // WaitForResult needs a queue on this thread to deliver pending events.
  if (!main) queues->CreateThreadEventQueue();
  mStartup = do_GetService("@ovelandi/tcp/startup;1");
  ASSERT_TRUE(mStartup);
  ASSERT_EQ(mStartup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  mContext = new ovNetworkContext();
  ASSERT_EQ(mContext->Init(Credentials(), 36000), NS_OK);
}

void NetworkFixture::TearDown() {
  // TearDown runs even when an assertion stopped SetUp early, hence the null checks. The order
  // reverses SetUp: the context closes before the shutdown notice.
  if (mContext) mContext->Close();
  if (mStartup) mStartup->Observe(nullptr, "xpcom-shutdown", nullptr);
}

nsCOMPtr<ovIConnectionMechanism> NetworkFixture::NewMechanism(const char* aName) {
  std::string contract = std::string(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX) + aName;
  nsCOMPtr<ovIConnectionMechanism> mechanism = do_CreateInstance(contract.c_str());
  EXPECT_TRUE(mechanism) << aName;
  if (mechanism) {
    EXPECT_EQ(mechanism->Init(mContext), NS_OK);
  }
  return mechanism;
}

bool NetworkFixture::WaitForResult(MechanismListener* aListener, int aSeconds) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  // Returns at once if the listener was already called, so use a fresh one for each awaited
  // result.
  while (aListener->mCalls.load() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (main) main->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t NetworkFixture::LogMark() { return ModuleEnvironment::Runtime().LogText().size(); }

std::vector<std::string> NetworkFixture::Logged(size_t aMark, const std::string& aNeedle) {
  std::vector<std::string> found;
  // An empty needle matches every text logged since the mark.
  for (const std::string& text : LoggedTexts(ModuleEnvironment::Runtime().LogSince(aMark), "tcp"))
    if (text.find(aNeedle) != std::string::npos) found.push_back(text);
  return found;
}

}  // namespace ovtest
