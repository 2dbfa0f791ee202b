// The "httpproxy" mechanism: a CONNECT for port 443 of the target's global
// address through the user's HTTP proxy (the proxy information service's
// HTTP proxy of type "http"), over the HTTP client channel to the proxy's
// pseudo peer "host:port@proxy", answering "Proxy-Authenticate" with the
// platform's authenticators; on a 2xx the channel's connection becomes
// the result, its fashion "httpproxy", its relay host the pseudo peer.
// Attempts wait in the HTTP proxy service's queue: one talks to the proxy
// at a time, and each keeps its place 600 ms after its result.
//
// Authentication: of the challenges the proxy sends, the first whose
// scheme has an authenticator that can answer it (a Digest algorithm it
// knows) answers. An identity that drew a 407, and
// one with an empty user name, is never sent again: it is forgotten (the
// saved login included) and the user is asked, through the window
// watcher's authentication prompter on the UI thread. After five 407
// answers the attempt ends with OV_ERROR_HTTP_STATUS(407); a cancelled
// prompt ends it with NS_ERROR_ABORT; no usable scheme with
// OV_ERROR_HTTP_PROXY_NO_AUTHENTICATOR. Cached credentials that drew a 401
// or 407 are dropped. A request resent on a kept connection that turns
// out closed is sent once more on a new one.
//
// One instance serves one attempt and reports once. Capability and Connect
// may be called on any thread, one after the other by one caller; every
// later step runs on the network context's socket thread (the request,
// the channel's callbacks, the queue's, the timer's and the prompt's
// answer); the prompt itself runs on the UI thread and touches only its
// own event. Connect without an HTTP proxy: NS_ERROR_NOT_AVAILABLE.
#ifndef OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYCONNECTIONMECHANISM_H_
#define OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYCONNECTIONMECHANISM_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIHttpAuthenticator.h"
#include "nsIProxyInfo.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIConnectionMechanism.h"
#include "ovIHTTPProxyService.h"
#include "ovIHostInfoStructure.h"
#include "ovIHttpClientChannel.h"
#include "ovINetworkContext.h"
#include "ovIQueueItem.h"
#include "ovISocketConfigurator.h"
#include "ovISocketWrapper.h"
#include "ovITimerCallback.h"
#include "p2p/tcp/httpproxy/ovHTTPProxyIdentity.h"
#include "p2p/tcp/httpproxy/ovHTTPProxyMockChannel.h"

// How long a finished attempt keeps the proxy to itself.
#define OV_HTTPPROXY_HOLD_MS 600u
// 407 answers one attempt takes before it gives up.
#define OV_HTTPPROXY_MAX_CHALLENGES 5

class ovHTTPProxyConnectionMechanism final : public ovIConnectionMechanism,
                                             public ovIQueueItem,
                                             public ovITimerCallback,
                                             public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVIQUEUEITEM
  OV_DECL_OVITIMERCALLBACK
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  ovHTTPProxyConnectionMechanism() = default;

  // The prompt's answer, back on the socket thread.
  void OnPromptResult(ovHTTPProxyIdentity* aIdentity, nsresult aStatus);

 private:
  ~ovHTTPProxyConnectionMechanism() override;
  void Start();
  nsresult BuildRequest();
  void SendRequest();
  void OnChallenge();
  void SelectIdentity();
  void AskUser();
  void GenerateCredentials(ovHTTPProxyIdentity* aIdentity);
  bool Refused(const ovHTTPProxyIdentity* aIdentity) const;
  void Finish(nsresult aStatus);
  void Report(nsresult aStatus, ovISocketWrapper* aConnection);
  void LeaveQueueLater();

  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIHTTPProxyService> mProxyService;
  nsCOMPtr<nsIProxyInfo> mProxyInfo;
  nsCString mProxyPeerId;
  nsCOMPtr<ovIHostInfoStructure> mTarget;
  nsCString mTargetPeerId;
  nsCOMPtr<ovIConnectionMechanismListener> mListener;
  nsCOMPtr<ovISocketConfigurator> mConfigurator;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<ovIHttpClientChannel> mHttpChannel;
  nsCOMPtr<nsIHttpAuthenticator> mAuthenticator;
  PRUint32 mAuthFlags = 0;
  nsRefPtr<ovHTTPProxyIdentity> mLastUsedIdentity;
  // Identities that drew a 407 in this attempt.
  std::vector<nsRefPtr<ovHTTPProxyIdentity>> mRefused;
  nsCOMPtr<ovHTTPProxyMockChannel> mMockChannel;
  nsCString mChallenge;
  nsCString mRealm;
  nsCString mCredentials;  // sent in "Proxy-Authorization"; wiped when replaced
  bool mCredentialsCached = false;
  nsCOMPtr<nsISupports> mContinuationState;
  nsCOMPtr<nsISupports> mSessionState;
  int mChallenges = 0;
  bool mOnKeptConnection = false;
  bool mRetried = false;
  bool mQueued = false;
  bool mActivated = false;
};

#endif  // OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYCONNECTIONMECHANISM_H_
