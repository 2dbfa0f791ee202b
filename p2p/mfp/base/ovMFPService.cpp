/*
 * Takes one engine instance through a small state machine: Init observes and reads the
 * preferences, Start clones the configuration, creates an instance on a free port and runs a
 * polling loop on it, and Shutdown undoes this and returns to eCreated. Methods copy what they
 * need under mLock and release it before calling out; Bind and Unbind look at the state again
 * before changing it. A process-wide table of live instances, under its own shared lock, lets
 * ovMFPInstanceUse keep an instance from being destroyed during an engine call. A loop that ends
 * by itself arrives in OnLoopEvent, which leads to Shutdown.
 */
#include "p2p/mfp/base/ovMFPService.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <mutex>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovLog.h"
#include "p2p/mfp/crypto/ovMFPCryptoCallback.h"

#define OV_LOG_MODULE "mfp"

namespace {

// The instances the services made and not yet destroyed, each with the
// generation it was made in.
std::shared_mutex& InstancesLock() {
  // Built on first use. Users of an instance hold it shared and may overlap; adding or destroying
  // an instance holds it exclusively.
  static std::shared_mutex sLock;
  return sLock;
}
std::map<MFP_instance_h, uint64_t>& Instances() {
  static std::map<MFP_instance_h, uint64_t> sInstances;
  return sInstances;
}
// Starts at 1 so that 0 can mean no live instance. Raised under the exclusive hold, so two
// instances do not get the same number.
uint64_t gNextGeneration = 1;

// An IPv4 PRNetAddr and a sockaddr_in share their first 16 bytes' layout.
constexpr socklen_t kAddressSize = 16;
static_assert(sizeof(struct sockaddr_in) == kAddressSize, "the engine's IPv4 address block");

// On success the caller owns the reference put in aBranch. A service manager that reports success
// with a null pointer counts as a failure.
nsresult GetRootBranch(nsIPrefBranch2** aBranch) {
  nsresult rv;
  nsCOMPtr<nsIPrefBranch2> branch = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!branch) return NS_ERROR_FAILURE;
  NS_ADDREF(*aBranch = branch.get());
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMFPService, ovIMFPService, nsIObserver, ovIMFPPollingLoopListener)

ovMFPService::~ovMFPService() {
  MFP_instance_h instance;
  {
    // Copied in a scope of its own: Shutdown takes mLock itself and must be called without it.
    ovMutexLock lock(mLock);
    instance = mMFPi;
  }
  // An owner that let go without Shutdown: the instance's threads must not
  // outlive the callback they call.
  if (instance) Shutdown();
}

ovMFPService::State ovMFPService::GetState() {
  ovMutexLock lock(mLock);
  return mState;
}

// Reads both preferences afresh, whichever one changed. An enable value that cannot be read
// becomes ePrefUnset, which leaves the choice to the default, while an unusable approach leaves
// the earlier one in place.
void ovMFPService::ReadPreferences(nsIPrefBranch* aBranch) {
  PRBool enabled = PR_FALSE;
  EnablePref enable = NS_SUCCEEDED(aBranch->GetBoolPref(OV_MFP_PREF_ENABLE, &enabled))
                          ? (enabled ? ePrefEnabled : ePrefDisabled)
                          : ePrefUnset;
  {
    ovMutexLock lock(mLock);
    mEnablePref = enable;
  }
  PRInt32 type = nsIPrefBranch::PREF_INVALID;
  if (NS_FAILED(aBranch->GetPrefType(OV_MFP_PREF_APPROACH, &type))) return;
  if (type == nsIPrefBranch::PREF_INT) {
    PRInt32 value = 0;
    if (NS_FAILED(aBranch->GetIntPref(OV_MFP_PREF_APPROACH, &value))) return;
    // The low four bits pick the rule and must be 1 to 6; an accepted value is kept with its
    // higher bits. 0x14 gives rule 4 and is stored as 20, whereas 0x17 gives rule 7 and is only
    // logged.
    PRUint32 rule = PRUint32(value) & 0xF;
    if (rule >= 1 && rule <= 6) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Approach set to %u", unsigned(PRUint16(value)));
      ovMutexLock lock(mLock);
      mConnApproach = PRUint16(value);
    } else {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unknown value %d of '%s' preference", int(value),
                     OV_MFP_PREF_APPROACH);
    }
  } else if (type != nsIPrefBranch::PREF_INVALID) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Incorrect type of '%s' preference", OV_MFP_PREF_APPROACH);
  }
}

NS_IMETHODIMP ovMFPService::Init() {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == eCreated || mState == eDestroying, "mState == eCreated",
                          NS_ERROR_ALREADY_INITIALIZED);
  }
  nsCOMPtr<nsIPrefBranch2> prefs;
  nsresult rv = GetRootBranch(getter_AddRefs(prefs));
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_FALSE asks the branch for a strong reference, so it keeps the service alive until the
  // observer is removed.
  rv = prefs->AddObserver(OV_MFP_PREF_ENABLE, this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = prefs->AddObserver(OV_MFP_PREF_APPROACH, this, PR_FALSE);
  if (NS_FAILED(rv)) {
    // Undoes the first registration, or a failed Init would leave the service observed without
    // being initialized.
    prefs->RemoveObserver(OV_MFP_PREF_ENABLE, this);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ReadPreferences(prefs);
  ovMutexLock lock(mLock);
  // Replaces whatever SetEnabledByDefault stored earlier, so a different default has to be set
  // after Init.
  mEnabledByDefault = PR_TRUE;
  mState = eInitialized;
  return NS_OK;
}

nsresult ovMFPService::CreateInstance(ovINetworkContext* aNetworkContext) {
  nsCOMPtr<ovIMFPConfig> config;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mMFPi, "!(mMFPi)", NS_ERROR_ALREADY_INITIALIZED);
    config = mConfig;
  }
  nsresult rv;
  nsCOMPtr<ovIMFPCryptoCallback> crypto = do_CreateInstance(OV_MFPCRYPTOCALLBACK_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(crypto, "crypto", NS_ERROR_FAILURE);
  rv = crypto->Init(aNetworkContext);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // The engine gets only a plain pointer to the callback; this reference keeps the object alive
    // for as long as the engine may call it.
    mCrypto = crypto;
  }
  PRInt32 port = 0, lowest = 0;
  rv = config->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = config->GetLowestPort(&lowest);
  NS_ENSURE_SUCCESS(rv, rv);
  // The component by contract is the callback class itself: the engine's
  // context is that object.
  void* context = static_cast<ovMFPCryptoCallback*>(crypto.get());
  MFP_crypto_callback_h dispatch = ovMFPCryptoCallback::GetDispatch();
  MFP_instance_h instance = nullptr;
  PRInt32 bound = -1;
  auto attempt = [&](PRInt32 aPort) {
    if (instance || aPort < 1 || aPort > 65535) return;
    instance = MFP_instance_create(uint16_t(aPort), dispatch, context);
    if (instance) bound = aPort;
  };
  attempt(port);
  // With Port 2000 and LowestPort 1998 the order is 2000, 1999, 1998. With LowestPort 2002 this
  // loop does nothing and the next one climbs through 2001 and 2002. Equal values allow that
  // single port only.
  for (PRInt32 p = port - 1; !instance && p >= lowest; --p) attempt(p);
  for (PRInt32 p = port + 1; !instance && port < lowest && p <= lowest; ++p) attempt(p);
  NS_ENSURE_TRUE_LOGGED(instance, "mMFPi", NS_ERROR_NOT_AVAILABLE);
  {
    std::unique_lock<std::shared_mutex> hold(InstancesLock());
    // Entered in the table before mMFPi is published, so whoever obtains the handle from the
    // service can also find its generation.
    Instances()[instance] = gNextGeneration++;
  }
  // Writes the port really bound into the service's clone: Start reports it from there, and Bind
  // goes back to it after an Unbind.
  config->SetPort(bound);
  ovMutexLock lock(mLock);
  mMFPi = instance;
  return NS_OK;
}

// Failures are gathered, not returned: an option that cannot be read or set does not keep the
// others from being tried, and Start goes on with whatever the engine took.
void ovMFPService::CopyOptions() {
  MFP_instance_h instance;
  nsCOMPtr<ovIMFPConfig> config;
  {
    ovMutexLock lock(mLock);
    instance = mMFPi;
    config = mConfig;
  }
  struct Pair {
    int option;
    nsresult (ovIMFPConfig::*getter)(PRInt32*);
  };
  const Pair pairs[] = {
      {MFP_option_silence_timeout, &ovIMFPConfig::GetSilenceTimeout},
      {MFP_option_idle_timeout, &ovIMFPConfig::GetIdleTimeout},
      {MFP_option_flow_linger, &ovIMFPConfig::GetFlowLinger},
      {MFP_option_closing_timeout, &ovIMFPConfig::GetClosingTimeout},
      {MFP_option_socket_keepalive, &ovIMFPConfig::GetSocketKeepAlive},
      {MFP_option_session_keepalive, &ovIMFPConfig::GetSessionKeepAlive},
  };
  bool all = true;
  for (const Pair& pair : pairs) {
    PRInt32 value = 0;
    if (NS_FAILED((config.get()->*pair.getter)(&value))) {
      all = false;
      continue;
    }
    intptr_t engineValue = value;
    if (MFP_instance_set_option(instance, pair.option, &engineValue) != 0) all = false;
  }
  if (!all) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Some of the MFP_instance_h cfg options were not set");
}

NS_IMETHODIMP ovMFPService::Start(ovIMFPConfig* aConfig, ovINetworkContext* aNetworkContext, PRInt32* aPort) {
  NS_ENSURE_TRUE_LOGGED(aConfig, "aConfig", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPort, "aPort", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState != eCreated, "mState != eCreated", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mState == eInitialized, "mState == eInitialized", NS_ERROR_ALREADY_INITIALIZED);
  }
  MFP_init();
  // With a private clone the port search can write its result without touching the caller's
  // object, and later changes to aConfig do not reach the running service.
  nsCOMPtr<ovIMFPConfig> clone;
  nsresult rv = aConfig->Clone(getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mConfig = clone;
  }
  rv = CreateInstance(aNetworkContext);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = 0;
  clone->GetPort(&port);
  *aPort = port;
  CopyOptions();
  {
    ovMutexLock lock(mLock);
    // Raised before the loop is made, because GetMFPInstance, GetConfig and GetLoop refuse any
    // state below eRunning and the loop is about to receive this service.
    mState = eRunning;
  }
  nsCOMPtr<ovIMFPPollingLoop> loop = do_CreateInstance(OV_MFPPOLLINGLOOP_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv) && !loop) rv = NS_ERROR_FAILURE;
  if (NS_SUCCEEDED(rv)) {
    {
      ovMutexLock lock(mLock);
      // Stored ahead of the loop's Init and Start, so that OnLoopEvent recognises the loop and the
      // Shutdown after a failure finds it.
      mLoop = loop;
    }
    rv = loop->Init(this, this);
    if (NS_SUCCEEDED(rv)) rv = loop->Start();
  }
  if (NS_FAILED(rv)) {
    // By now the instance, the callback and both observers exist. Shutdown takes them down and
    // returns to eCreated, so a new try begins with Init.
    Shutdown();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Created on port %d", int(port));
  return NS_OK;
}

// mHold takes the shared lock before the lookup and keeps it for the object's life, so the answer
// cannot go stale. The generation settles a reused address: a wrapper that noted 1 finds the same
// handle now listed with 2, and is not live.
ovMFPInstanceUse::ovMFPInstanceUse(MFP_instance_h aInstance, uint64_t aGeneration) : mHold(InstancesLock()) {
  auto at = Instances().find(aInstance);
  mLive = aGeneration != 0 && at != Instances().end() && at->second == aGeneration;
}

// The lock is released on return, so the number is a snapshot; a later engine call tests it again
// through an ovMFPInstanceUse.
uint64_t ovMFPInstanceUse::GenerationOf(MFP_instance_h aInstance) {
  std::shared_lock<std::shared_mutex> hold(InstancesLock());
  auto at = Instances().find(aInstance);
  return at == Instances().end() ? 0 : at->second;
}

// The order follows who uses whom: the loop stops first, then the instance is destroyed along with
// its threads, and only then is the callback those threads call shut down.
NS_IMETHODIMP ovMFPService::Shutdown() {
  nsCOMPtr<ovIMFPPollingLoop> loop;
  MFP_instance_h instance;
  nsCOMPtr<ovIMFPCryptoCallback> crypto;
  {
    ovMutexLock lock(mLock);
    // A second caller returns at once, without waiting for the first to finish.
    if (mState == eDestroying) return NS_OK;
    // eDestroying lies below eRunning, so from here on Bind, Unbind and the getters of the
    // instance, configuration and loop refuse, and OnLoopEvent takes the loop's end as expected.
    mState = eDestroying;
    loop = mLoop;
    instance = mMFPi;
    crypto = mCrypto;
  }
  if (loop) {
    // Called without mLock, which OnLoopEvent needs if the loop reports its end meanwhile.
    loop->Shutdown();
    ovMutexLock lock(mLock);
    mLoop = nullptr;
  }
  if (instance) {
    MFP_instance_close_sessions(instance);
    // The engine's destroy joins its threads and frees everything, so the
    // service may run again in this process.
    // Wrappers outlive the service's instance (sockets closed after the
    // network's post-close): none may be inside the engine meanwhile.
    std::unique_lock<std::shared_mutex> hold(InstancesLock());
    // Erased under the same exclusive hold as the destroy: an ovMFPInstanceUse made afterwards
    // finds no entry and reports that the instance is not live.
    Instances().erase(instance);
    MFP_instance_destroy(instance);
  }
  {
    ovMutexLock lock(mLock);
    mMFPi = nullptr;
    mState = eCreated;
  }
  nsresult rv = NS_OK;
  if (crypto) {
    rv = crypto->Shutdown();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIPrefBranch2> prefs;
  rv = GetRootBranch(getter_AddRefs(prefs));
  NS_ENSURE_SUCCESS(rv, rv);
  // Both removals are tried before either result is checked, so a failure of the first does not
  // leave the second observer behind.
  nsresult enableRv = prefs->RemoveObserver(OV_MFP_PREF_ENABLE, this);
  nsresult approachRv = prefs->RemoveObserver(OV_MFP_PREF_APPROACH, this);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Destroyed");
  NS_ENSURE_SUCCESS(enableRv, enableRv);
  NS_ENSURE_SUCCESS(approachRv, approachRv);
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::IsRunning(PRBool* aRunning) {
  NS_ENSURE_TRUE_LOGGED(aRunning, "aIsRunning", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aRunning = mState == eRunning ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::CloseAllSessions() {
  MFP_instance_h instance;
  {
    ovMutexLock lock(mLock);
    // eRunning and eUnbound are the two highest states, so this test accepts a service with or
    // without its port.
    NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
    instance = mMFPi;
  }
  NS_ENSURE_TRUE_LOGGED(MFP_instance_close_sessions(instance) == 0, "MFP_instance_close_sessions(mMFPi) == 0",
                        NS_ERROR_FAILURE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "All opened sessions were closed");
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::Bind() {
  MFP_instance_h instance;
  nsCOMPtr<ovIMFPConfig> config;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
    if (mState == eRunning) return NS_OK;
    instance = mMFPi;
    config = mConfig;
  }
  PRInt32 port = 0;
  nsresult rv = config->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(port >= 1 && port <= 65535 && MFP_instance_rebind(instance, uint16_t(port)) == 0,
                        "MFP_instance_rebind(mMFPi, port) == 0", NS_ERROR_FAILURE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Bound back to UDP port %d", int(port));
  ovMutexLock lock(mLock);
  // mLock was free during the rebind and a Shutdown may have moved the state; only a service that
  // is still unbound goes back to running.
  if (mState == eUnbound) mState = eRunning;
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::Unbind() {
  MFP_instance_h instance;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
    if (mState == eUnbound) return NS_OK;
    instance = mMFPi;
  }
  if (MFP_instance_rebind(instance, 0) != 0) {
    ovMutexLock lock(mLock);
    if (mState < eRunning) return NS_OK;  // a shutdown began meanwhile
    NS_ENSURE_TRUE_LOGGED(false, "MFP_instance_rebind(mMFPi, 0) == 0", NS_ERROR_FAILURE);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Unbound");
  ovMutexLock lock(mLock);
  if (mState == eRunning) mState = eUnbound;
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::SendExternalHello(PRInt32 aVersion, const PRUint8* aTagData, PRInt32 aTagSize,
                                              const PRNetAddr* aInitiatorAddr) {
  MFP_instance_h instance;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
    instance = mMFPi;
  }
  NS_ENSURE_TRUE_LOGGED(aTagData, "tagData", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aInitiatorAddr, "initiatorAddr", NS_ERROR_NULL_POINTER);
  // Only an IPv4 address fits the 16 bytes the engine is given.
  NS_ENSURE_TRUE_LOGGED(aInitiatorAddr->raw.family == PR_AF_INET, "initiatorAddr->raw.family == PR_AF_INET",
                        NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aTagSize >= 0, "(tagSize) >= 0", NS_ERROR_INVALID_ARG);
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  // Port and address are in network byte order on both sides, so they are copied without swapping.
  address.sin_port = aInitiatorAddr->inet.port;
  address.sin_addr.s_addr = aInitiatorAddr->inet.ip;
  MFP_hello_send(instance, aVersion, aTagSize, aTagData, reinterpret_cast<const struct sockaddr*>(&address),
                 kAddressSize);
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::GetLocalAddress(PRNetAddr* aAddress) {
  NS_ENSURE_TRUE_LOGGED(aAddress, "prAddress", NS_ERROR_NULL_POINTER);
  MFP_instance_h instance;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
    instance = mMFPi;
  }
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  NS_ENSURE_TRUE_LOGGED(MFP_instance_local_address(instance, reinterpret_cast<struct sockaddr*>(&storage), &length) == 0,
                        "MFP_instance_local_address(..) == 0", NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(storage.ss_family == AF_INET, "family == AF_INET", NS_ERROR_NOT_AVAILABLE);
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(&storage);
  memset(aAddress, 0, sizeof(*aAddress));
  aAddress->inet.family = PR_AF_INET;
  aAddress->inet.port = in->sin_port;
  aAddress->inet.ip = in->sin_addr.s_addr;
  return NS_OK;
}

// The user's preference wins over the default. With no preference set the answer is PR_FALSE
// before Init and PR_TRUE after it, unless SetEnabledByDefault changed the default.
NS_IMETHODIMP ovMFPService::GetEnabled(PRBool* aEnabled) {
  NS_ENSURE_TRUE_LOGGED(aEnabled, "aEnabled", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aEnabled = mEnablePref == ePrefUnset ? mEnabledByDefault : (mEnablePref == ePrefEnabled ? PR_TRUE : PR_FALSE);
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::GetEnabledByDefault(PRBool* aEnabled) {
  NS_ENSURE_TRUE_LOGGED(aEnabled, "aEnabledByDefault", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mState >= eInitialized, "mState >= eInitialized", NS_ERROR_NOT_INITIALIZED);
  *aEnabled = mEnabledByDefault;
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::SetEnabledByDefault(PRBool aEnabled) {
  ovMutexLock lock(mLock);
  mEnabledByDefault = aEnabled ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::GetConnApproach(PRUint16* aApproach) {
  NS_ENSURE_TRUE_LOGGED(aApproach, "aConnApproach", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aApproach = mConnApproach;
  return NS_OK;
}

// Hands out a bare handle that does not hold the instance: a caller that keeps it also has to note
// its generation and test it before each use.
NS_IMETHODIMP ovMFPService::GetMFPInstance(MFP_instance_h* aInstance) {
  NS_ENSURE_TRUE_LOGGED(aInstance, "aMFPi", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
  *aInstance = mMFPi;
  return NS_OK;
}

// The caller gets a reference to the service's own clone, not a copy, so a port set on it is the
// one Bind reads.
NS_IMETHODIMP ovMFPService::GetConfig(ovIMFPConfig** aConfig) {
  NS_ENSURE_TRUE_LOGGED(aConfig, "aConfig", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mState >= eRunning, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
  *aConfig = mConfig.get();
  NS_IF_ADDREF(*aConfig);
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::GetLoop(ovIMFPPollingLoop** aLoop) {
  NS_ENSURE_TRUE_LOGGED(aLoop, "aLoop", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mState >= eRunning && mLoop, "mState >= eRunning", NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aLoop = mLoop);
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* /*aData*/) {
  {
    ovMutexLock lock(mLock);
    if (mState < eRunning) return NS_OK;
  }
  if (!aTopic || strcmp(aTopic, NS_PREFBRANCH_PREFCHANGE_TOPIC_ID) != 0) return NS_OK;
  nsCOMPtr<nsIPrefBranch> branch = do_QueryInterface(aSubject);
  NS_ENSURE_TRUE_LOGGED(branch, "branch", NS_ERROR_NO_INTERFACE);
  ReadPreferences(branch);
  return NS_OK;
}

NS_IMETHODIMP ovMFPService::OnLoopEvent(ovIMFPPollingLoop* aLoop, PRUint32 aCode) {
  State state;
  {
    ovMutexLock lock(mLock);
    if (aLoop != mLoop.get())
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: loop == mLoop, Unexpected loop");
    state = mState;
  }
  if (state == eDestroying) return NS_OK;
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "FIX THIS unexpected: loop signalled %x, going down", unsigned(aCode));
  // Runs the whole shutdown on the thread that delivered the event.
  return Shutdown();
}
