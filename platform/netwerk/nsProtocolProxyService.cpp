// The protocol proxy service of the stand-in: no proxy configuration of
// its own, so "no proxy" unless a test scripted an answer.
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIGenericFactory.h"
#include "nsIProtocolProxyService.h"
#include "nsIProxyInfo.h"
#include "nsISupportsImpl.h"
#include "nsIURI.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "plevent.h"

#define OV_LOG_MODULE "platform"

namespace {

// One scripted reply. An empty mType means no proxy, and mStatus is passed to the callback as it
// is, so a default Answer reports success without a proxy.
struct Answer {
  std::string mType, mHost;
  PRInt32 mPort = 0;
  nsresult mStatus = NS_OK;
};

// Hold this for every access to Answers().
std::mutex& AnswersLock() {
  static std::mutex sLock;
  return sLock;
}
// Keyed by the exact spec text of a URI; built on first use.
std::map<std::string, Answer>& Answers() {
  static std::map<std::string, Answer> sAnswers;
  return sAnswers;
}

// Holds the values given at construction and has no setters; both failover getters report that
// they are not implemented.
class ProxyInfo final : public nsIProxyInfo {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROXYINFO
  ProxyInfo(const nsACString& aType, const nsACString& aHost, PRInt32 aPort, PRUint32 aFlags)
      : mType(aType), mHost(aHost), mPort(aPort), mFlags(aFlags) {}

 private:
  ~ProxyInfo() = default;
  nsCString mType, mHost;
  PRInt32 mPort;
  PRUint32 mFlags;
};
NS_IMPL_ISUPPORTS(ProxyInfo, nsIProxyInfo)

NS_IMETHODIMP ProxyInfo::GetHost(nsACString& aHost) {
  aHost.Assign(mHost);
  return NS_OK;
}
NS_IMETHODIMP ProxyInfo::GetPort(PRInt32* aPort) {
  NS_ENSURE_TRUE(aPort, NS_ERROR_INVALID_ARG);
  *aPort = mPort;
  return NS_OK;
}
NS_IMETHODIMP ProxyInfo::GetType(nsACString& aType) {
  aType.Assign(mType);
  return NS_OK;
}
NS_IMETHODIMP ProxyInfo::GetFlags(PRUint32* aFlags) {
  NS_ENSURE_TRUE(aFlags, NS_ERROR_INVALID_ARG);
  *aFlags = mFlags;
  return NS_OK;
}
NS_IMETHODIMP ProxyInfo::GetFailoverTimeout(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ProxyInfo::GetFailoverProxy(nsIProxyInfo**) { return NS_ERROR_NOT_IMPLEMENTED; }

struct AnswerEvent {
  // Must stay the first member: Handle and Destroy cast the PLEvent pointer straight back to
  // AnswerEvent.
  PLEvent mEvent;
  nsCOMPtr<nsIProtocolProxyCallback> mCallback;
  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIProxyInfo> mInfo;
  nsresult mStatus;
  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<AnswerEvent*>(aEvent);
    self->mCallback->OnProxyAvailable(nullptr, self->mURI, self->mInfo, self->mStatus);
    return nullptr;
  }
  // The queue calls this after Handle, and PL_DestroyEvent calls it for an event that could not be
  // posted; the delete releases the callback, URI and proxy info.
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<AnswerEvent*>(aEvent); }
};

class ProtocolProxyService final : public nsIProtocolProxyService {
 public:
  NS_DECL_ISUPPORTS
  ProtocolProxyService() = default;

  // Looks up the scripted answer now but delivers it later, through an event on the UI thread's
  // queue, so the callback does not run inside this call. On a failure return the callback is not
  // called at all.
  NS_IMETHOD AsyncResolve(nsIURI* aURI, PRUint32, nsIProtocolProxyCallback* aCallback,
                          nsISupports** aRequest) override {
    NS_ENSURE_TRUE(aURI && aCallback, NS_ERROR_INVALID_ARG);
    if (aRequest) *aRequest = nullptr;
    nsCString urlText;
    nsresult rv = aURI->GetSpec(urlText);
    NS_ENSURE_SUCCESS(rv, rv);
    Answer answer;
    {
      // The answer is copied so that the lock can go before any event or service call.
      std::lock_guard<std::mutex> guard(AnswersLock());
      auto found = Answers().find(urlText.Storage());
      if (found != Answers().end()) answer = found->second;
    }
    auto* event = new (std::nothrow) AnswerEvent;
    NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
    event->mCallback = aCallback;
    event->mURI = aURI;
    event->mStatus = answer.mStatus;
    if (!answer.mType.empty())
      event->mInfo = new ProxyInfo(nsCString(answer.mType), nsCString(answer.mHost), answer.mPort, 0);
    // Has to come before the queue lookup, because the failure path below relies on
    // PL_DestroyEvent finding the Destroy function.
    PL_InitEvent(&event->mEvent, this, &AnswerEvent::Handle, &AnswerEvent::Destroy);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    nsCOMPtr<nsIEventQueue> main;
    if (NS_SUCCEEDED(rv)) rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(main));
    if (NS_SUCCEEDED(rv) && main) rv = main->PostEvent(&event->mEvent);
    if (NS_FAILED(rv) || !main) {
      // The event still belongs to this method here; after a successful post the queue owns it and
      // it must not be touched.
      PL_DestroyEvent(&event->mEvent);
      // A service that yields no queue can leave rv successful, hence the separate
      // NS_ERROR_NOT_AVAILABLE.
      return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
    }
    return NS_OK;
  }
  NS_IMETHOD NewProxyInfo(const nsACString& aType, const nsACString& aHost, PRInt32 aPort, PRUint32 aFlags,
                          nsIProxyInfo** _retval) override {
    NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
    nsCOMPtr<nsIProxyInfo> info = new (std::nothrow) ProxyInfo(aType, aHost, aPort, aFlags);
    NS_ENSURE_TRUE(info, NS_ERROR_OUT_OF_MEMORY);
    *_retval = info.forget().take();
    return NS_OK;
  }

 private:
  ~ProtocolProxyService() = default;
};
NS_IMPL_ISUPPORTS(ProtocolProxyService, nsIProtocolProxyService)
NS_GENERIC_FACTORY_CONSTRUCTOR(ProtocolProxyService)

}  // namespace

NS_PLATFORM_COMPONENT(ProtocolProxyService, "Protocol Proxy Service",
                      {0x5b48867f, 0x3972, 0x439b, {0x8d, 0x72, 0xc3, 0x5f, 0xcb, 0x6a, 0x8a, 0xdb}},
                      NS_PROTOCOLPROXYSERVICE_CONTRACTID, ProtocolProxyServiceConstructor);

void NS_SetProxyAnswerForTesting(const nsACString& aSpec, const nsACString& aType, const nsACString& aHost,
                                 PRInt32 aPort, nsresult aStatus) {
  std::lock_guard<std::mutex> guard(AnswersLock());
  if (aSpec.IsEmpty()) {
    Answers().clear();
    return;
  }
  // A second answer for the same spec replaces the first. The whole text has to match, so an
  // answer for a directory URL does not cover the URLs below it.
  Answers()[nsCString(aSpec).Storage()] = Answer{nsCString(aType).Storage(), nsCString(aHost).Storage(), aPort, aStatus};
}
