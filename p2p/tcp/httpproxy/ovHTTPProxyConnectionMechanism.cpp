/*
 * Opens a tunnel to a peer through an HTTP proxy with a CONNECT request and gives the configured
 * socket to the listener. Connect posts Start, which builds the request and joins the proxy
 * service's queue; activation sends it. A 407 goes through OnChallenge and SelectIdentity, if need
 * be through a prompt on the UI thread, and GenerateCredentials then sends the same channel again.
 * Results go through Report, which uses the listener once and lets the attempt leave the queue a
 * little later. The members are used without a lock, so the exchange has to stay on the network
 * context's event queue.
 */
#include "p2p/tcp/httpproxy/ovHTTPProxyConnectionMechanism.h"

#include <cstring>
#include <memory>
#include <new>

#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIAuthPrompt.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIStringBundle.h"
#include "nsIWindowWatcher.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovIIPAddress.h"
#include "ovIProxyInfoService.h"
#include "ovISimpleQueue.h"
#include "ovISocketTransport.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovHTTPProxyConnectionMechanism, ovIConnectionMechanism, ovIQueueItem, ovITimerCallback,
                  nsIStreamListener, nsIRequestObserver)

namespace {

const char kAuthenticateHeader[] = "Proxy-Authenticate";
const char kAuthorizationHeader[] = "Proxy-Authorization";

// Wipes before truncating, because Truncate would set the length to zero and may leave the
// characters in the buffer.
void WipeText(nsCString& aText) {
  nsSecretBuffer::Wipe(aText.BeginWriting(), aText.Length());
  aText.Truncate();
}

// Compares the upper 16 bits only; the lower 16 carry the HTTP status, so a 407 has 0x0197 there.
// Report takes the number out with the opposite mask.
bool IsHttpStatus(nsresult aStatus) {
  return (PRUint32(aStatus) & 0xFFFF0000u) == PRUint32(OV_ERROR_HTTP_STATUS_BASE);
}

// The host text of the target's global address, IPv6 in brackets.
nsresult TargetHost(ovIHostInfoStructure* aTarget, nsCString& aHost) {
  nsCOMPtr<ovIIPAddress> address;
  nsresult rv = aTarget->GetGlobalAddress(getter_AddRefs(address));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(address, "globalAddress", NS_ERROR_NOT_AVAILABLE);
  rv = address->GetHost(aHost);
  NS_ENSURE_SUCCESS(rv, rv);
  // A colon marks an IPv6 address. Without brackets the port that BuildRequest appends would read
  // as part of it: a:b::1 becomes [a:b::1], and text that already starts with a bracket is left
  // alone.
  if (aHost.View().find(':') != std::string_view::npos && aHost.First() != '[')
    aHost.Assign(nsCString("[" + std::string(aHost.get()) + "]"));
  return NS_OK;
}

}  // namespace

ovHTTPProxyConnectionMechanism::~ovHTTPProxyConnectionMechanism() { WipeText(mCredentials); }

// ---- ovIConnectionMechanism ----

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::Init(ovINetworkContext*) {
  nsresult rv;
  nsCOMPtr<ovIHTTPProxyService> service = do_GetService(OV_HTTPPROXYSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Answers whether a CONNECT through the configured proxy makes sense for this peer, and keeps the
// proxy found for Connect. An unsuitable peer or the lack of an HTTP proxy is a success with
// aCapable false; error codes are for services or getters that fail.
NS_IMETHODIMP ovHTTPProxyConnectionMechanism::Capability(ovIHostInfoStructure* aThisHostSetup,
                                                         ovIHostInfoStructure* aPeerHostInfo, PRBool* aCapable) {
  NS_ENSURE_TRUE_LOGGED(aCapable, "_retval", NS_ERROR_NULL_POINTER);
  *aCapable = PR_FALSE;
  // A proxy found by an earlier call settles the answer; neither the peer nor the proxy settings
  // are looked at again.
  if (mProxyInfo) {
    *aCapable = PR_TRUE;
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIIPAddress> remote;
  nsresult rv = aPeerHostInfo->GetGlobalAddress(getter_AddRefs(remote));
  // A peer without a public address cannot be named in a CONNECT.
  if (rv == NS_ERROR_NOT_AVAILABLE || !remote) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  // This test can only rule a peer out. With no local host, no local address or a failed
  // comparison, the proxy stays a candidate.
  if (aThisHostSetup) {
    nsCOMPtr<ovIIPAddress> local;
    PRBool same = PR_FALSE;
    // Both behind one public address: the proxy cannot reach back in.
    if (NS_SUCCEEDED(aThisHostSetup->GetGlobalAddress(getter_AddRefs(local))) && local &&
        NS_SUCCEEDED(local->EqualsHost(remote, &same)) && same)
      return NS_OK;
  }
  nsCString host;
  if (NS_FAILED(remote->GetHost(host)) || host.IsEmpty()) return NS_OK;

  nsCOMPtr<ovIProxyInfoService> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIProxyInfo> info;
  rv = proxies->GetProxyInfo(OV_PROXY_TYPE_HTTP, getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!info) return NS_OK;
  nsCString type, proxyHost;
  PRInt32 proxyPort = 0;
  info->GetType(type);
  if (!type.EqualsLiteral("http")) return NS_OK;
  rv = info->GetHost(proxyHost);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->GetPort(&proxyPort);
  NS_ENSURE_SUCCESS(rv, rv);
  // The proxy is addressed as a peer of its own, because the HTTP channel connects to peers: host
  // gate with port 3128 becomes gate:3128@proxy.
  nsCString peerId(std::string(proxyHost.get()) + ":" + std::to_string(proxyPort) + "@proxy");
  // The domain table makes the pseudo peer reachable at that address.
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructureMutable> pseudo;
  rv = hosts->EditHostInfoStructure(peerId.get(), getter_AddRefs(pseudo));
  NS_ENSURE_SUCCESS(rv, rv);
  // Both members are set after the last step that can fail, so a non-null mProxyInfo implies a
  // usable mProxyPeerId.
  mProxyInfo = info;
  mProxyPeerId = peerId;
  *aCapable = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::Connect(ovINetworkContext* aNetworkContext,
                                                      ovIHostInfoStructure* aThisHostSetup,
                                                      ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                      PRUint32, ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "aPeerHostInfo", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  // Named directly, without a Capability first: find the proxy now.
  PRBool capable = PR_FALSE;
  // The result is ignored on purpose: a failed call and a peer that is not capable both leave
  // mProxyInfo null, which the next check turns into NS_ERROR_NOT_AVAILABLE.
  if (!mProxyInfo) Capability(aThisHostSetup, aPeerHostInfo, &capable);
  NS_ENSURE_TRUE_LOGGED(mProxyInfo, "mProxyInfo", NS_ERROR_NOT_AVAILABLE);
  nsresult rv;
  // The caller may pass its own configurator as the context; any other context, or none, selects
  // the default one.
  nsCOMPtr<ovISocketConfigurator> configurator = do_QueryInterface(aContext);
  if (!configurator) {
    configurator = do_GetService(OV_DEFAULT_TCP_CONFIGURATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIHTTPProxyService> service = do_GetService(OV_HTTPPROXYSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "mEventQueue", NS_ERROR_UNEXPECTED);
  aPeerHostInfo->GetPeerId(mTargetPeerId);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "HTTPS proxy connect attempt to %s using %s proxy", mTargetPeerId.get(),
              mProxyPeerId.get());
  mTarget = aPeerHostInfo;
  mNetworkContext = aNetworkContext;
  mProxyService = service;
  mConfigurator = configurator;
  mEventQueue = queue;
  mListener = aListener;
  // Everything after this runs on the socket thread, whoever called.
  nsCOMPtr<ovHTTPProxyConnectionMechanism> self(this);
  rv = OV_PostFunction(queue, [self] { self->Start(); });
  // The error return is the caller's answer here, so the listener is dropped and gets no report as
  // well.
  if (NS_FAILED(rv)) mListener = nullptr;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Prepares the request before joining the queue, because OnActivated expects to find mHttpChannel.
// Failures up to that point go to the listener through Report, since Connect has already returned.
void ovHTTPProxyConnectionMechanism::Start() {
  nsresult rv = BuildRequest();
  if (NS_FAILED(rv)) {
    Report(rv, nullptr);
    return;
  }
  nsCString cached;
  // Credentials kept from an earlier attempt go out with the first request and can save a 407
  // round. mCredentialsCached records their origin, so that OnStopRequest can drop them from the
  // service if the proxy refuses them.
  if (NS_SUCCEEDED(mProxyService->GetCredentials(mProxyInfo, cached)) && !cached.IsEmpty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Found cached credentials, adding them to request header");
    rv = mHttpChannel->SetRequestHeader(nsCString(kAuthorizationHeader), cached);
    if (NS_SUCCEEDED(rv)) {
      mCredentials = cached;
      mCredentialsCached = true;
    }
    WipeText(cached);
  }
  // Set before the call, so that an activation or removal arriving from within AddMechanism
  // already finds it true. On failure it is taken back first, and Report then has no queue place
  // to give up.
  mQueued = true;
  rv = mProxyService->AddMechanism(this);
  if (NS_FAILED(rv)) {
    mQueued = false;
    Report(rv, nullptr);
  }
}

// Builds the channel in a local and stores it only when complete, so a failure leaves mHttpChannel
// null. The channel's peer is the proxy, while the CONNECT path names the target.
nsresult ovHTTPProxyConnectionMechanism::BuildRequest() {
  nsCString host;
  nsresult rv = TargetHost(mTarget, host);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHttpClientChannel> channel = do_CreateInstance(OV_HTTPCLIENTCHANNEL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->Init(mNetworkContext);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetPeer(mProxyPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  // Plain TCP to the proxy: the automatic choice would offer this very road.
  rv = channel->SetMechanismName(nsCString("direct"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetRequestMethod(nsCString("CONNECT"));
  NS_ENSURE_SUCCESS(rv, rv);
  // The tunnel always asks for port 443 on the target: host a.b gives the path a.b:443.
  rv = channel->SetRequestPath(nsCString(std::string(host.get()) + ":443"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetRequestHeader(nsCString("Host"), host);
  NS_ENSURE_SUCCESS(rv, rv);
  mHttpChannel = channel;
  return NS_OK;
}

// The clone starts empty: the proxy found, the target and the credentials stay with this instance,
// and the clone looks up its own proxy.
NS_IMETHODIMP ovHTTPProxyConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "_retval", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIConnectionMechanism> mechanism = new (std::nothrow) ovHTTPProxyConnectionMechanism();
  NS_ENSURE_TRUE_LOGGED(mechanism, "clone", NS_ERROR_OUT_OF_MEMORY);
  *aMechanism = mechanism.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::GetName(nsACString& aName) {
  aName.AssignLiteral("httpproxy");
  return NS_OK;
}

// ---- ovIQueueItem ----

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::EnqueueInto(ovIQueue* aQueue) {
  nsresult rv;
  nsCOMPtr<ovISimpleQueue> queue = do_QueryInterface(aQueue, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return queue->Enqueue(this);
}

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::OnActivated(ovIQueue*) {
  if (!mListener) return NS_OK;
  // Set before the channel check, because Report schedules leaving the queue only for an activated
  // attempt; otherwise the Finish below would keep the slot taken.
  mActivated = true;
  if (!mHttpChannel) {
    Finish(NS_ERROR_UNEXPECTED);
    return NS_OK;
  }
  SendRequest();
  return NS_OK;
}

// The queue has already let go of the item, so mQueued is cleared first and Report schedules no
// second removal. A success code as reason still means that there is no connection, so it is
// reported as NS_ERROR_ABORT. After an earlier report this one has no listener left and does
// nothing.
NS_IMETHODIMP ovHTTPProxyConnectionMechanism::OnRemoved(ovIQueue*, nsresult aReason) {
  mQueued = false;
  if (mHttpChannel) mHttpChannel->Cancel(aReason);
  Report(NS_FAILED(aReason) ? aReason : NS_ERROR_ABORT, nullptr);
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::GetEventQueue(nsIEventQueue** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_UNEXPECTED);
  NS_ADDREF(*aResult = mEventQueue);
  return NS_OK;
}

// ---- the exchange ----

void ovHTTPProxyConnectionMechanism::SendRequest() {
  // Asks the proxy to keep the connection open after a 407. Schemes such as NTLM authenticate the
  // connection itself, so their next message has to travel over the same one.
  nsresult rv = mHttpChannel->SetRequestHeader(nsCString("Proxy-Connection"), nsCString("Keep-Alive"));
  nsCOMPtr<nsISocketTransport> kept;
  // Read before AsyncOpen, since afterwards a transport could just as well be a new one.
  // OnStopRequest resends after a broken connection only if this was true.
  mOnKeptConnection = NS_SUCCEEDED(mHttpChannel->GetTransport(getter_AddRefs(kept))) && kept;
  if (NS_SUCCEEDED(rv)) rv = mHttpChannel->AsyncOpen(this, nullptr);
  if (NS_FAILED(rv)) Finish(rv);
}

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

// Reads the body, such as the page that comes with a 407, and throws it away: a stream listener
// has to consume what it is offered. The status in OnStopRequest is all that counts.
NS_IMETHODIMP ovHTTPProxyConnectionMechanism::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream,
                                                              PRUint32, PRUint32 aCount) {
  char* buf = static_cast<char*>(nsMemory::Alloc(aCount));
  NS_ENSURE_TRUE_LOGGED(buf, "buf.get()", NS_ERROR_OUT_OF_MEMORY);
  PRUint32 read = 0;
  nsresult rv = aStream->Read(buf, aCount, &read);
  nsMemory::Free(buf);
  return rv;
}

// Decides what follows an answer: a 407 leads to another round, success hands over the socket, a
// lost kept connection is tried once more, and the rest ends the attempt. A 401 only clears cached
// credentials and then ends as a failure. Calls after the report are ignored.
NS_IMETHODIMP ovHTTPProxyConnectionMechanism::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  if (!mListener) return NS_OK;
  // The listener may drop its reference to the mechanism during the report, so this one keeps it
  // alive until the method returns.
  nsCOMPtr<ovHTTPProxyConnectionMechanism> self(this);
  const bool sentCredentials = !mCredentials.IsEmpty();
  if (aStatus == OV_ERROR_HTTP_STATUS(407) || aStatus == OV_ERROR_HTTP_STATUS(401)) {
    // Credentials the proxy refused must not open the next attempt.
    if (sentCredentials && mCredentialsCached) mProxyService->ClearCredentials(mProxyInfo);
    mCredentialsCached = false;
  }
  if (aStatus == OV_ERROR_HTTP_STATUS(407)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Proxy requires authentication");
    // Counts before comparing: with a limit of 3, the third 407 is still answered, and the fourth
    // ends the attempt and is logged as 3 rounds.
    if (++mChallenges > OV_HTTPPROXY_MAX_CHALLENGES) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Proxy refused %d authentication rounds", mChallenges - 1);
      Finish(aStatus);
      return NS_OK;
    }
    OnChallenge();
    return NS_OK;
  }
  if (NS_SUCCEEDED(aStatus)) {
    // The order matters: the socket is fetched and the transport detached from it before the
    // channel is cancelled, as the cancel could otherwise close the tunnel just opened. Detach is
    // reached only when ovTransport is non-null, because a missing interface sets rv first.
    nsCOMPtr<nsISocketTransport> transport;
    nsresult rv = mHttpChannel->GetTransport(getter_AddRefs(transport));
    nsCOMPtr<ovISocketTransport> ovTransport = do_QueryInterface(transport);
    nsCOMPtr<ovISocketWrapper> wrapper;
    if (NS_SUCCEEDED(rv)) rv = ovTransport ? ovTransport->GetFileDesc(getter_AddRefs(wrapper)) : NS_ERROR_NO_INTERFACE;
    if (NS_SUCCEEDED(rv)) rv = ovTransport->Detach();
    if (NS_FAILED(rv) || !wrapper) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
      Finish(NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED);
      return NS_OK;
    }
    mHttpChannel->Cancel(NS_OK);
    Report(NS_OK, wrapper);
    return NS_OK;
  }
  // The proxy closed a kept connection before the resent request: once
  // more, on a new one.
  if (!IsHttpStatus(aStatus) && mOnKeptConnection && !mRetried) {
    // Not reset between challenge rounds, so an attempt gets one such resend in total. An HTTP
    // status never comes here, because then the proxy did answer.
    mRetried = true;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Kept proxy connection closed (0x%08x), sending again", unsigned(aStatus));
    SendRequest();
    return NS_OK;
  }
  Finish(aStatus);
  return NS_OK;
}

void ovHTTPProxyConnectionMechanism::OnChallenge() {
  if (!mMockChannel) {
    // Made on the first challenge and kept for later rounds; it stands in for the real channel in
    // the calls to the authenticator.
    mMockChannel = new (std::nothrow) ovHTTPProxyMockChannel(mHttpChannel);
    if (!mMockChannel) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mMockChannel");
      Finish(NS_ERROR_OUT_OF_MEMORY);
      return;
    }
  }
  // The channel joins repeated headers by line: one challenge per scheme.
  nsCString challenges;
  nsresult rv = mHttpChannel->GetResponseHeader(nsCString(kAuthenticateHeader), challenges);
  nsCOMPtr<nsIHttpAuthenticator> authenticator;
  nsCString chosen, scheme, realm;
  if (NS_SUCCEEDED(rv)) {
    const std::string& all = challenges.Storage();
    size_t start = 0;
    // The first challenge with a working authenticator wins, in the proxy's order. For the 15
    // characters of Negotiate, a newline and Basic, the first piece ends at 9 and the second
    // starts at 10; if that one fails too, start becomes 16 and the loop ends. Because it stops at
    // the match, scheme and realm still belong to the chosen challenge afterwards.
    while (start <= all.size() && !authenticator) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      nsCString one(all.substr(start, end - start));
      start = end + 1;
      if (one.IsEmpty()) continue;
      mProxyService->ParseChallenge(one, scheme, realm);
      if (realm.IsEmpty())
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Received challenge for scheme %s", scheme.get());
      else
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Received challenge for realm %s, scheme %s", realm.get(),
                    scheme.get());
      // Scheme names ignore case but contract IDs do not, so NTLM and ntlm have to give the same
      // ID.
      std::string lower(scheme.get());
      for (char& c : lower) c = char(std::tolower((unsigned char)c));
      // The proxy's text names a component: only a plain word may.
      if (lower.empty() || lower.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        continue;
      std::string contract = std::string(NS_HTTP_AUTHENTICATOR_CONTRACTID_PREFIX) + lower;
      authenticator = do_GetService(contract.c_str(), &rv);
      // A known scheme with parameters it cannot answer (a Digest algorithm
      // it lacks) leaves the choice to the next challenge.
      if (authenticator) {
        // The probe gets states of its own, so the members of the running exchange stay untouched
        // until SelectIdentity makes the call that counts. Its invalid flag is ignored; only a
        // failure rules the scheme out.
        nsCOMPtr<nsISupports> probeSession, probeContinuation;
        PRBool probeInvalid = PR_FALSE;
        rv = authenticator->ChallengeReceived(mMockChannel, one.get(), PR_TRUE, getter_AddRefs(probeSession),
                                              getter_AddRefs(probeContinuation), &probeInvalid);
        if (NS_FAILED(rv)) authenticator = nullptr;
      }
      if (authenticator) chosen = one;
    }
  }
  if (!authenticator) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to get HTTP authenticator, result is 0x%08x",
                   unsigned(NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_REGISTERED));
    Finish(OV_ERROR_HTTP_PROXY_NO_AUTHENTICATOR);
    return;
  }
  // A new realm or scheme starts its own exchange.
  if (mAuthenticator != authenticator || !mRealm.Equals(realm)) {
    // With mLastUsedIdentity cleared, SelectIdentity cannot blame this challenge on a login that
    // was sent for another realm or scheme.
    mContinuationState = nullptr;
    mSessionState = nullptr;
    mLastUsedIdentity = nullptr;
  }
  mAuthenticator = authenticator;
  mChallenge = chosen;
  mRealm = realm;
  SelectIdentity();
}

// Compares by content, since the service or the prompt may deliver the same login in a new object.
// aIdentity must not be null.
bool ovHTTPProxyConnectionMechanism::Refused(const ovHTTPProxyIdentity* aIdentity) const {
  for (const auto& refused : mRefused) {
    if (refused->Equals(*aIdentity)) return true;
  }
  return false;
}

void ovHTTPProxyConnectionMechanism::SelectIdentity() {
  // Cleared first, so a failing GetAuthFlags leaves no flags: no domain is asked for and the
  // credentials are not cached.
  mAuthFlags = 0;
  mAuthenticator->GetAuthFlags(&mAuthFlags);
  const bool includesDomain = (mAuthFlags & nsIHttpAuthenticator::IDENTITY_INCLUDES_DOMAIN) != 0;
  nsRefPtr<ovHTTPProxyIdentity> found;
  nsresult rv = mProxyService->FindIdentity(mProxyInfo, mRealm, includesDomain ? PR_TRUE : PR_FALSE,
                                            getter_AddRefs(found));
  if (NS_FAILED(rv)) found = nullptr;
  if (found) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Found identity %p with session state %p", (void*)found.get(),
                (void*)found->SessionState());
    if (found->SessionState()) mSessionState = found->SessionState();
  }
  PRBool invalid = PR_FALSE;
  rv = mAuthenticator->ChallengeReceived(mMockChannel, mChallenge.get(), PR_TRUE, getter_AddRefs(mSessionState),
                                         getter_AddRefs(mContinuationState), &invalid);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    Finish(rv);
    return;
  }
  if (invalid && mLastUsedIdentity) {
    // It drew this 407: never again in this attempt, and not from the
    // cache or the saved logins in later ones.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Clearing bad cached identity");
    mRefused.push_back(mLastUsedIdentity);
    nsString user;
    user.Assign(mLastUsedIdentity->User().c_str());
    mProxyService->ClearIdentity(mProxyInfo, mLastUsedIdentity->Realm(), user);
    mLastUsedIdentity = nullptr;
    mSessionState = nullptr;
  } else if (invalid && found && Refused(found)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Last used identity invalid and no cached entry found");
  }
  // A last identity that is still valid means that this 407 is a further step of the same
  // exchange, not a refusal, so the same login answers it.
  if (!invalid && mLastUsedIdentity) {
    GenerateCredentials(mLastUsedIdentity);
    return;
  }
  // found was fetched before ClearIdentity, so it can be the very login just refused. Say a stored
  // login draws a second 407 marked invalid: it is added to mRefused, matches found here, and the
  // user is asked instead of the login being sent again.
  if (found && !found->User().empty() && !Refused(found)) {
    GenerateCredentials(found);
    return;
  }
  AskUser();
}

// ---- the prompt ----

namespace {

// Holds all the prompt needs, so that the UI thread reads no member of the mechanism while the
// dialog is open. The reference to the mechanism keeps it alive until the answer is back.
struct PromptRequest {
  nsCString mRealm;
  nsCString mHost;
  PRInt32 mPort = 0;
  bool mIncludesDomain = false;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovHTTPProxyConnectionMechanism> mMechanism;
  nsCOMPtr<ovIHTTPProxyService> mService;
};

// On the UI thread.
nsresult Prompt(const PromptRequest& aRequest, nsRefPtr<ovHTTPProxyIdentity>& aIdentity) {
  nsresult rv;
  nsCString hostPort(std::string(aRequest.mHost.get()) + ":" + std::to_string(aRequest.mPort));
  // The login is saved under proxy and realm together: gate:3128 with realm Office gives gate:3128
  // (Office).
  nsCString passwordRealm(std::string(hostPort.get()) + " (" + aRequest.mRealm.get() + ")");
  nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAuthPrompt> prompter;
  rv = watcher->GetNewAuthPrompter(nullptr, getter_AddRefs(prompter));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(prompter, "authPrompt", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundle> necko;
  rv = bundles->CreateBundle("chrome://necko/locale/necko.properties", getter_AddRefs(necko));
  NS_ENSURE_SUCCESS(rv, rv);
  nsString realm, where, passwordRealmText;
  CopyUTF8toUTF16(aRequest.mRealm, realm);
  CopyUTF8toUTF16(hostPort, where);
  CopyUTF8toUTF16(passwordRealm, passwordRealmText);
  const PRUnichar* params[] = {realm.get(), where.get()};
  PRUnichar* message = nullptr;
  rv = necko->FormatStringFromName(u"EnterUserPasswordForProxy", params, 2, &message);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUnichar *user = nullptr, *password = nullptr;
  PRBool confirmed = PR_FALSE;
  rv = prompter->PromptUsernameAndPassword(nullptr, message, passwordRealmText.get(),
                                           nsIAuthPrompt::SAVE_PASSWORD_PERMANENTLY, &user, &password, &confirmed);
  nsMemory::Free(message);
  // Cancelling the dialog is no error of the prompt itself, so it gets NS_ERROR_ABORT, which
  // RunPrompt and OnPromptResult do not log as a warning.
  if (NS_SUCCEEDED(rv) && !confirmed) rv = NS_ERROR_ABORT;
  if (NS_SUCCEEDED(rv)) {
    std::u16string userText = user ? std::u16string(user) : std::u16string();
    std::u16string passwordText = password ? std::u16string(password) : std::u16string();
    nsString domain;
    // Schemes whose identity includes a domain get the typed text split. The unsplit text is wiped
    // before the user part replaces it.
    if (aRequest.mIncludesDomain) {
      nsString split(userText.c_str());
      aRequest.mService->SplitDomainUser(split, domain);
      nsSecretBuffer::Wipe(userText.data(), userText.size() * sizeof(char16_t));
      userText = split.Storage();
    }
    aIdentity = new (std::nothrow) ovHTTPProxyIdentity(aRequest.mRealm, domain.Storage(), userText, passwordText);
    nsSecretBuffer::Wipe(passwordText.data(), passwordText.size() * sizeof(char16_t));
    if (!aIdentity) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mIdentity");
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // Cancelled and failed prompts pass here too, so code after the prompt must not return early:
  // the password would stay in memory. Both pointers start as null in case the prompt sets
  // neither.
  nsMemory::Free(user);
  NS_FreeSecretUTF16(password);
  return rv;
}

// On the UI thread: asks, then hands the answer to the mechanism's queue.
void RunPrompt(const std::shared_ptr<PromptRequest>& aRequest) {
  nsRefPtr<ovHTTPProxyIdentity> identity;
  nsresult status = Prompt(*aRequest, identity);
  if (NS_FAILED(status) && status != NS_ERROR_ABORT)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Retreival of user credentials failed with 0x%08x", unsigned(status));
  // The answer is posted instead of used here, because the mechanism's members belong to its own
  // queue.
  nsCOMPtr<ovHTTPProxyConnectionMechanism> mechanism = aRequest->mMechanism;
  nsresult posted =
      OV_PostFunction(aRequest->mQueue, [mechanism, identity, status] { mechanism->OnPromptResult(identity, status); });
  if (NS_FAILED(posted))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot post the credentials back, result is 0x%08x", unsigned(posted));
}

}  // namespace

// Posts the prompt and returns, so the socket thread does not wait for the user. The attempt keeps
// its place in the proxy queue meanwhile, and OnPromptResult continues it.
void ovHTTPProxyConnectionMechanism::AskUser() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Asking user for credentials");
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIEventQueue> ui;
  if (queues) rv = queues->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(ui));
  if (NS_FAILED(rv) || !ui) {
    Finish(NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED);
    return;
  }
  auto request = std::make_shared<PromptRequest>();
  request->mRealm = mRealm;
  mProxyInfo->GetHost(request->mHost);
  mProxyInfo->GetPort(&request->mPort);
  request->mIncludesDomain = (mAuthFlags & nsIHttpAuthenticator::IDENTITY_INCLUDES_DOMAIN) != 0;
  request->mQueue = mEventQueue;
  request->mMechanism = this;
  request->mService = mProxyService;
  rv = OV_PostFunction(ui, [request] { RunPrompt(request); });
  if (NS_FAILED(rv)) Finish(rv);
}

void ovHTTPProxyConnectionMechanism::OnPromptResult(ovHTTPProxyIdentity* aIdentity, nsresult aStatus) {
  // The attempt may have been removed from the queue and reported while the dialog was open; a
  // late answer is then dropped.
  if (!mListener) return;
  if (NS_FAILED(aStatus) || !aIdentity) {
    if (aStatus != NS_ERROR_ABORT)
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Retreival of user credentials failed with result 0x%08x",
                     unsigned(aStatus));
    Finish(NS_FAILED(aStatus) ? aStatus : NS_ERROR_UNEXPECTED);
    return;
  }
  GenerateCredentials(aIdentity);
}

// Turns a login into the header for the next request, remembers it in case the proxy refuses it,
// and sends. It serves stored logins, further steps of an exchange and prompt answers alike.
void ovHTTPProxyConnectionMechanism::GenerateCredentials(ovHTTPProxyIdentity* aIdentity) {
  if (!mAuthenticator) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mAuthenticator");
    Finish(NS_ERROR_NOT_INITIALIZED);
    return;
  }
  nsRefPtr<ovHTTPProxyIdentity> identity = aIdentity;
  char* credentials = nullptr;
  nsresult rv = mAuthenticator->GenerateCredentials(
      mMockChannel, mChallenge.get(), PR_TRUE, identity->Domain().c_str(), identity->User().c_str(),
      identity->Password().c_str(), getter_AddRefs(mSessionState), getter_AddRefs(mContinuationState), &credentials);
  if (NS_FAILED(rv) || !credentials) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "GenerateCredentials(..) failed with 0x%08x", unsigned(rv));
    nsMemory::Free(credentials);
    Finish(NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED);
    return;
  }
  WipeText(mCredentials);
  mCredentials.Assign(credentials);
  // The authenticator's buffer is a second copy of the secret, so it is wiped before being freed.
  nsSecretBuffer::Wipe(credentials, std::strlen(credentials));
  nsMemory::Free(credentials);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Session state after generating credentials is %p, %s identity",
              (void*)mSessionState.get(), identity ? "have" : "no");
  // Only reusable credentials may be sent unasked by a later attempt's Start; others answer one
  // particular challenge and would be refused there.
  if (mAuthFlags & nsIHttpAuthenticator::REUSABLE_CREDENTIALS) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Caching credentials");
    mProxyService->SetCredentials(mProxyInfo, mCredentials);
    mCredentialsCached = true;
  } else {
    mCredentialsCached = false;
  }
  mLastUsedIdentity = identity;
  identity->SetSessionState(mSessionState);
  // Stored before the proxy has accepted it. If the next 407 marks it invalid, SelectIdentity
  // removes it again through ClearIdentity.
  mProxyService->StoreIdentity(mProxyInfo, identity);
  rv = mHttpChannel->SetRequestHeader(nsCString(kAuthorizationHeader), mCredentials);
  if (NS_FAILED(rv)) {
    Finish(rv);
    return;
  }
  SendRequest();
}

// ---- the result ----

void ovHTTPProxyConnectionMechanism::Finish(nsresult aStatus) {
  // Ends an attempt without a connection: the channel is stopped before the listener hears of it.
  if (mHttpChannel) mHttpChannel->Cancel(aStatus);
  Report(aStatus, nullptr);
}

void ovHTTPProxyConnectionMechanism::Report(nsresult aStatus, ovISocketWrapper* aConnection) {
  // Taking the listener out makes the first call the only one that reports. A later call closes
  // the connection it brings, since nobody is left to own it.
  nsCOMPtr<ovIConnectionMechanismListener> listener = mListener.forget();
  nsCOMPtr<ovISocketWrapper> connection = aConnection;
  if (!listener) {
    if (connection) connection->Close();
    return;
  }
  nsresult status = aStatus;
  if (NS_SUCCEEDED(status) && connection) {
    connection->SetConnectionFashion(nsCString("httpproxy"));
    // The configurator gets the target, not the proxy, because the far end of the tunnel is the
    // peer. Its status replaces the success of the CONNECT.
    status = mConfigurator ? mConfigurator->Configure(mNetworkContext, connection, mTarget) : NS_ERROR_NOT_INITIALIZED;
    connection->SetRelayHostname(mProxyPeerId);
    // Not a connection anyone may use: closed, and reported as none.
    if (NS_FAILED(status)) {
      connection->Close();
      connection = nullptr;
    }
  }
  if (IsHttpStatus(status))
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "HTTPS proxy response %d during connect attempt to %s",
                int(PRUint32(status) & 0xFFFFu), mTargetPeerId.get());
  else
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Result of HTTPS proxy connect attempt to %s is 0x%08x",
                mTargetPeerId.get(), unsigned(status));
  // Wiped before the listener runs, so the secret does not wait for the destructor. The copy held
  // by the proxy service is separate and stays available to later attempts.
  WipeText(mCredentials);
  listener->OnMechanismResult(this, status, NS_SUCCEEDED(status) ? connection.get() : nullptr);
  mHttpChannel = nullptr;
  mMockChannel = nullptr;
  // Only an activated attempt still in the queue has a slot to give back; one that was removed has
  // mQueued false already.
  if (mQueued && mActivated) LeaveQueueLater();
}

// Keeps the slot for OV_HTTPPROXY_HOLD_MS after the result, so a waiting attempt does not take it
// at once. The timer is given mEventQueue, to run OnTimer there like the rest of the exchange.
void ovHTTPProxyConnectionMechanism::LeaveQueueLater() {
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  nsCOMPtr<ovITimerHandle> handle;
  if (timer) rv = timer->ScheduleOnTimer(OV_HTTPPROXY_HOLD_MS, mEventQueue, this, getter_AddRefs(handle));
  // Without a timer nothing would free the slot later, so the attempt leaves right away.
  if (NS_FAILED(rv)) OnTimer(nullptr, nullptr);
}

NS_IMETHODIMP ovHTTPProxyConnectionMechanism::OnTimer(const char*, nsISupports*) {
  // The queue may have removed the attempt during the hold; OnRemoved has then cleared the flag
  // and there is nothing to remove. Clearing it before RemoveMechanism keeps a nested call from
  // removing twice.
  if (!mQueued) return NS_OK;
  mQueued = false;
  if (mProxyService) mProxyService->RemoveMechanism(this);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Proxy attempt to %s left the queue", mTargetPeerId.get());
  return NS_OK;
}
