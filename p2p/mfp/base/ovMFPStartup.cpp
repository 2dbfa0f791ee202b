#include "p2p/mfp/base/ovMFPStartup.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIConnectionManager.h"
#include "ovIMFPMediating.h"
#include "ovIProtocolServer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfp"

namespace {

constexpr const char* kConfigContract = "@ovelandi/mfp/config;1";
constexpr const char* kListenSocketContract = "@ovelandi/network/mfp-listen-socket;1";

// Hands the protocol server and its event queue to the listen socket.
class ovMFPListenSocketBinding final : public ovIProtocolServerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit ovMFPListenSocketBinding(ovITcpListenSocket* aSocket) : mSocket(aSocket) {}
  // The server and its queue arrive together here and are passed on as a pair; PostClose undoes
  // this by passing two nulls to the same setter.
  NS_IMETHOD OnEventQueue(ovIProtocolServer* aServer, nsIEventQueue* aEventQueue) override {
    return mSocket->SetProtocolServer(aServer, aEventQueue);
  }

 private:
  ~ovMFPListenSocketBinding() = default;
  // Own reference, so the socket outlives the binding even if mLSS is dropped first.
  nsCOMPtr<ovITcpListenSocket> mSocket;
};
NS_IMPL_ISUPPORTS(ovMFPListenSocketBinding, ovIProtocolServerCallback)

}  // namespace

ovMFPStartup::ovMFPStartup() {
  // this is handed over as the owner and comes back to the handlers as a void pointer, which is
  // why they are static and cast it.
  Subscribe("ovelandi-network-post-close", this, &ovMFPStartup::OnPostClose);
  Subscribe("ovelandi-network-cut", this, &ovMFPStartup::OnCut);
  Subscribe("ovelandi-network-pre-init", this, &ovMFPStartup::OnPreInit);
  Subscribe("ovelandi-pre-work-offline", this, &ovMFPStartup::OnPreWorkOffline);
  Subscribe("ovelandi-network-discovered", this, &ovMFPStartup::OnDiscovered);
}

nsresult ovMFPStartup::OnPostClose(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovMFPStartup*>(aOwner)->PostClose();
}

nsresult ovMFPStartup::OnCut(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  auto* self = static_cast<ovMFPStartup*>(aOwner);
  // A cut that comes before the first start or after post-close has no sessions to close and
  // counts as success. mStarted stays set, so the transport itself remains up.
  if (!self->mStarted || !self->mMfps) return NS_OK;
  return self->mMfps->CloseAllSessions();
}

nsresult ovMFPStartup::OnPreInit(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovMFPStartup*>(aOwner)->PreInit(aSubject);
}

nsresult ovMFPStartup::OnPreWorkOffline(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovMFPStartup*>(aOwner)->PreWorkOffline();
}

nsresult ovMFPStartup::OnDiscovered(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovMFPStartup*>(aOwner)->Discovered();
}

nsresult ovMFPStartup::PostClose() {
  nsresult rv = NS_OK;
  if (mStarted && mLSS) {
    // The socket lets go of the protocol server before its connections are closed.
    rv = mLSS->SetProtocolServer(nullptr, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    mLSS->CloseAll();
  }
  // Also a service that was initialised but never started: the next
  // pre-init initialises it again (and reads the user's switch again).
  if (mMfps) rv = mMfps->Shutdown();
  // The service can start again: the next pre-init and discovery bring
  // the transport back.
  mStarted = false;
  // Dropped together with mStarted, so the next discovery makes a new listen socket. The result of
  // Shutdown is returned only after this reset.
  mLSS = nullptr;
  return rv;
}

nsresult ovMFPStartup::PreInit(nsISupports* aSubject) {
  nsresult rv;
  mNetworkContext = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Each start of the network makes a new connection manager, which has
  // to hear of "mfp" again.
  mRegistered = false;
  mMfps = do_GetService(OV_MFPSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mMfps->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> server;
  rv = mNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  nsCOMPtr<ovIMFPMediatingService> mediating = do_GetService(OV_MFPMEDIATINGSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = server->RegisterProtocol(mediating);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Leaves mStarted and mLSS alone: the next discovery then skips Start and binds the same service
// again with the same socket.
nsresult ovMFPStartup::PreWorkOffline() {
  if (!mStarted) return NS_OK;
  if (mLSS) mLSS->CloseAll();
  return mMfps ? mMfps->Unbind() : NS_OK;
}

// Builds a fresh config on each call. The port is checked before mConfig is replaced, so a port of
// 0 or less leaves the earlier config in place.
nsresult ovMFPStartup::FillConfig(PRInt32 aPort) {
  NS_ENSURE_TRUE_LOGGED(aPort >= 1, "(port) >= 1", NS_ERROR_INVALID_ARG);
  mConfig = do_CreateInstance(kConfigContract);
  NS_ENSURE_TRUE_LOGGED(mConfig, "mConfig", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv;
// Sets one value and leaves FillConfig at the first setter that fails; it relies on the local rv.
#define OV_MFP_SET(_name, _value)      \
  rv = mConfig->Set##_name(_value);    \
  NS_ENSURE_SUCCESS(rv, rv);
  OV_MFP_SET(ReceiveBuffer, 65536)
  OV_MFP_SET(SendBufferLimit, 65536)
  OV_MFP_SET(FlowLinger, 30000)
  OV_MFP_SET(SocketKeepAlive, 20000)
  OV_MFP_SET(SessionKeepAlive, 30000)
  OV_MFP_SET(SilenceTimeout, 30000)
  OV_MFP_SET(IdleTimeout, 10000)
  OV_MFP_SET(ClosingTimeout, 14000)
  OV_MFP_SET(PollTableGrowth, 20)
  OV_MFP_SET(PollTableSize, 40)
  OV_MFP_SET(PollTimeout, 1000)
  OV_MFP_SET(EstablishingTTL, 15000)
  OV_MFP_SET(HelloDelay, 400)
  OV_MFP_SET(Port, aPort)
  OV_MFP_SET(HighestPort, 35000)
  OV_MFP_SET(LowestPort, 34990)
#undef OV_MFP_SET
  return NS_OK;
}

// Does the one-time start on the first run and refreshes the config and the socket's server
// binding on later ones. NS_ERROR_ABORT is kept for the user's switch being off, which Discovered
// turns into success.
nsresult ovMFPStartup::StartTransport() {
  NS_ENSURE_TRUE_LOGGED(mNetworkContext && mMfps, "mNetworkContext && mMfps", NS_ERROR_FAILURE);
  PRBool enabled = PR_FALSE;
  nsresult rv = mMfps->GetEnabled(&enabled);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!enabled) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "MFP start blocked by user preferences");
    return NS_ERROR_ABORT;
  }
  nsCOMPtr<ovIProtocolServer> server;
  rv = mNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  PRInt32 port = 0;
  rv = mNetworkContext->GetUdpPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  // On a later discovery the context's port is the bound one that the first start wrote back, so
  // the rebuilt config names the same port.
  rv = FillConfig(port);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITcpListenSocket> socket = mLSS;
  if (!mStarted) {
    PRInt32 bound = 0;
    rv = mMfps->Start(mConfig, mNetworkContext, &bound);
    NS_ENSURE_SUCCESS(rv, rv);
    // The bound port may differ from the requested one. The config needs it for the port
    // Discovered logs, the context for the next FillConfig.
    rv = mConfig->SetPort(bound);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mNetworkContext->SetUdpPort(bound);
    NS_ENSURE_SUCCESS(rv, rv);
    socket = do_CreateInstance(kListenSocketContract, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // mRegistered is not reset by PostClose, so a restart does not register the mechanism a second
    // time.
    if (!mRegistered) {
      nsCOMPtr<ovIConnectionManager> manager = do_GetInterface(mNetworkContext, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = manager->RegisterMechanism("mfp", 100);
      NS_ENSURE_SUCCESS(rv, rv);
      mRegistered = true;
    }
    mLSS = socket;
  }
  NS_ENSURE_TRUE_LOGGED(socket, "pThis->mLSS", NS_ERROR_FAILURE);
  nsCOMPtr<ovIProtocolServerCallback> binding = new (std::nothrow) ovMFPListenSocketBinding(socket);
  NS_ENSURE_TRUE_LOGGED(binding, "binding", NS_ERROR_OUT_OF_MEMORY);
  rv = server->CallWithEventQueue(binding);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set last: if a step above fails, the next discovery takes the start branch again.
  mStarted = true;
  return NS_OK;
}

// StartTransport must come first, as it makes the socket and config used below.
nsresult ovMFPStartup::Discovered() {
  nsresult rv = StartTransport();
  if (rv == NS_ERROR_ABORT) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mLSS, "pThis->mLSS", NS_ERROR_FAILURE);
  rv = mMfps->Bind();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mLSS->Init(mNetworkContext);
  // A socket reused from an earlier discovery may still be initialised; its listening state is
  // then left as it is.
  if (rv == NS_ERROR_ALREADY_INITIALIZED) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mLSS->Listen(EmptyCString(), 0, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = 0;
  mConfig->GetPort(&port);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Running MFP server on port %d", int(port));
  return NS_OK;
}
