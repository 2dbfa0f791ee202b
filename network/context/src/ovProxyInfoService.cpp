/*
 * Keeps the host application's proxy settings in memory and turns them into proxy records on
 * request. Start registers for changes under the preference branch and reads everything once; a
 * later change rereads just the preference it names. With proxy type 2 or 4 the hosts come from
 * probing instead: Detect, Probe and OnProxyAvailable form a loop, one lookup after another, until
 * mProbeOrder reaches 3. Both ways end in MarkResolved, which calls the waiting subscribers and
 * drops them. mLock is released before Detect, MarkResolved or a subscriber runs, since the first
 * two take it themselves.
 */
#include "network/context/src/ovProxyInfoService.h"

#include <cstring>
#include <new>

#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsIProxyInfo.h"
#include "nsIStandardURL.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovLog.h"

#define OV_LOG_MODULE "proxy_info"

namespace {

const char kBranch[] = "network.proxy";

// A preference that cannot be read gives an empty host, which GetProxyInfo takes as "not set". The
// string from GetCharPref belongs to the caller, hence the free. Whitespace is removed inside the
// name too, so a value of blanks alone also counts as not set.
nsCString ReadHost(nsIPrefBranch* aBranch, const char* aName) {
  nsCString host;
  char* value = nullptr;
  if (NS_SUCCEEDED(aBranch->GetCharPref(aName, &value)) && value) {
    host.Assign(value);
    free(value);
  }
  host.StripWhitespace();
  return host;
}

// Gives -1 when the preference cannot be read. GetProxyInfo asks for a port above 0, so such an
// entry is skipped even if its host is set.
PRInt32 ReadPort(nsIPrefBranch* aBranch, const char* aName) {
  PRInt32 port = -1;
  if (NS_FAILED(aBranch->GetIntPref(aName, &port))) port = -1;
  return port;
}

// Null stands for "all of them", so the first read at start-up passes every test in
// ReadPreferences.
bool Is(const char* aChanged, const char* aName) { return !aChanged || strcmp(aChanged, aName) == 0; }

// Returns null when the proxy service is missing or makes no record; the caller has to check.
nsCOMPtr<nsIProxyInfo> NewRecord(const char* aType, const nsACString& aHost, PRInt32 aPort, PRUint32 aFlags) {
  nsCOMPtr<nsIProtocolProxyService> service = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
  nsCOMPtr<nsIProxyInfo> info;
  if (service) service->NewProxyInfo(nsCString(aType), aHost, aPort, aFlags, getter_AddRefs(info));
  return info;
}

}  // namespace

NS_IMPL_ADDREF(ovProxyInfoService)
NS_IMPL_RELEASE(ovProxyInfoService)
NS_INTERFACE_MAP_BEGIN(ovProxyInfoService)
  NS_INTERFACE_MAP_ENTRY(ovIProxyInfoService)
  NS_INTERFACE_MAP_ENTRY(nsIProtocolProxyCallback)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIProxyInfoService)
NS_INTERFACE_MAP_END

ovProxyInfoService::ovProxyInfoService() {
  ovObserveSubscriber::Subscribe("ovelandi-pre-startup", this, &ovProxyInfoService::OnPreStartup);
}

nsresult ovProxyInfoService::OnPreStartup(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovProxyInfoService*>(aOwner)->Start();
}

nsresult ovProxyInfoService::Start() {
  nsresult rv;
  nsCOMPtr<nsIPrefBranch2> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_FALSE asks for a strong reference, so the preference service keeps this object alive while
  // it is registered. The names arrive in full because the observer is added at the root, which is
  // why ReadPreferences compares whole names.
  rv = prefs->AddObserver(kBranch, this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return ReadPreferences(nullptr);
}

NS_IMETHODIMP ovProxyInfoService::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  if (!aTopic || strcmp(aTopic, NS_PREFBRANCH_PREFCHANGE_TOPIC_ID) != 0)
    return ovObserveSubscriber::Observe(aSubject, aTopic, aData);
  NS_LossyConvertUTF16toASCII name(aData ? aData : u"");
  return ReadPreferences(name.get());
}

nsresult ovProxyInfoService::ReadPreferences(const char* aChanged) {
  nsresult rv;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (Is(aChanged, "network.proxy.type")) {
    PRInt32 type = 0;
    if (NS_SUCCEEDED(prefs->GetIntPref("network.proxy.type", &type))) {
      // Probing replaces the manual entries: the return below skips reading them, and the settings
      // stay unresolved until Detect has run through its probes. mProxyConfig becomes 1 so that
      // GetProxyInfo hands out what the probes find.
      if (type == 2 || type == 4) {
        {
          ovMutexLock lock(mLock);
          mProbeOrder = 0;
          mResolved = false;
          mProxyConfig = 1;
        }
        Detect();
        return NS_OK;
      }
      ovMutexLock lock(mLock);
      // Types other than 0 and 1 that get here are stored as 3. GetProxyInfo answers only for 1,
      // so 0 and 3 both come out as "no proxy".
      mProxyConfig = type == 0 ? 0 : (type == 1 ? 1 : 3);
    }
  }
  {
    ovMutexLock lock(mLock);
    if (Is(aChanged, "network.proxy.ssl")) mHTTPSProxyHost = ReadHost(prefs, "network.proxy.ssl");
    if (Is(aChanged, "network.proxy.ssl_port")) mHTTPSProxyPort = ReadPort(prefs, "network.proxy.ssl_port");
    if (Is(aChanged, "network.proxy.http")) mHTTPProxyHost = ReadHost(prefs, "network.proxy.http");
    if (Is(aChanged, "network.proxy.http_port")) mHTTPProxyPort = ReadPort(prefs, "network.proxy.http_port");
    if (Is(aChanged, "network.proxy.socks")) mSOCKSProxyHost = ReadHost(prefs, "network.proxy.socks");
    if (Is(aChanged, "network.proxy.socks_port")) mSOCKSProxyPort = ReadPort(prefs, "network.proxy.socks_port");
    if (Is(aChanged, "network.proxy.socks_version")) {
      PRInt32 version = ReadPort(prefs, "network.proxy.socks_version");
      // Only 4 and 5 are kept. A missing preference reads as -1 and is stored as 0, and with 0
      // GetProxyInfo offers no SOCKS proxy.
      mSOCKSProxyVersion = (version == 4 || version == 5) ? version : 0;
    }
    if (Is(aChanged, "network.proxy.socks_remote_dns")) {
      PRBool remote = PR_FALSE;
      mSOCKSProxyRemoteDNS = NS_SUCCEEDED(prefs->GetBoolPref("network.proxy.socks_remote_dns", &remote)) && remote;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Configuration: mProxyConfig=%d", int(mProxyConfig));
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "mHTTPSProxyHost=%s, mHTTPSProxyPort=%d", mHTTPSProxyHost.get(),
                int(mHTTPSProxyPort));
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "mHTTPProxyHost=%s, mHTTPProxyPort=%d", mHTTPProxyHost.get(),
                int(mHTTPProxyPort));
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "mSOCKSProxyHost=%s, mSOCKSProxyPort=%d, mSOCKSProxyVersion=%d, mSOCKSProxyRemoteDNS=%d",
                mSOCKSProxyHost.get(), int(mSOCKSProxyPort), int(mSOCKSProxyVersion), int(mSOCKSProxyRemoteDNS));
  }
  MarkResolved();
  return NS_OK;
}

void ovProxyInfoService::MarkResolved() {
  std::vector<nsCOMPtr<ovIProxyInfoSubscriber>> subscribers;
  {
    ovMutexLock lock(mLock);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Proxy settings resolved");
    mResolved = true;
    // Swapping the list out under the lock lets the calls run without it, so a subscriber may call
    // GetProxyInfo or Subscribe from its callback. It also means that one subscription is answered
    // once; later changes find the list empty.
    subscribers.swap(mSubscribers);
  }
  for (auto& subscriber : subscribers) subscriber->OnProxyInfoResolved(this);
}

// mProbeOrder counts the probes already answered: 0 to 2 start another one, 3 ends the loop. If no
// probe can be posted, OnProxyAvailable and Detect call each other directly until the count goes
// from 0 to 3, then MarkResolved runs.
void ovProxyInfoService::Detect() {
  {
    ovMutexLock lock(mLock);
    if (mProbeOrder < 3) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Engaging autoload of proxy settings");
    } else {
      lock.Unlock();
      MarkResolved();
      return;
    }
  }
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  if (queues) queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(main));
  // The posted function holds this reference, so the service outlives the wait in the main
  // thread's queue.
  nsCOMPtr<ovProxyInfoService> self(this);
  if (!main || NS_FAILED(OV_PostFunction(main, [self] { self->Probe(); }))) {
    // Without the probe the settings would never resolve and every
    // connection would wait: this probe counts as "no proxy".
    OnProxyAvailable(nullptr, nullptr, nullptr, NS_ERROR_NOT_AVAILABLE);
  }
}

void ovProxyInfoService::Probe() {
  PRInt32 order;
  {
    ovMutexLock lock(mLock);
    order = mProbeOrder;
  }
  static const struct {
    const char* scheme;
    PRInt32 port;
  } kProbes[] = {{"http", 80}, {"https", 443}, {"ovelandi", 80}};
  // The order picks the scheme: 0 asks for http on port 80, 1 for https on 443, 2 for ovelandi on
  // 80. A value outside the table falls back to the first row.
  const auto& probe = kProbes[order < 0 || order > 2 ? 0 : order];
  nsCString urlText(probe.scheme);
  urlText.Append("://");
  urlText.Append(OV_WEB_HOST);
  urlText.Append(':');
  urlText.AppendInt(probe.port);
  urlText.Append('/');
  nsresult rv;
  nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = url->Init(nsIStandardURL::URLTYPE_STANDARD, probe.port, urlText, nullptr, nullptr);
  nsCOMPtr<nsIURI> uri = do_QueryInterface(url);
  nsCOMPtr<nsIProtocolProxyService> service = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Autoloading proxy setting engaged, order %d", int(order));
  if (NS_SUCCEEDED(rv) && uri && service) rv = service->AsyncResolve(uri, 0, this, nullptr);
  // No callback will come for a lookup that did not start, so the failure is reported here;
  // otherwise the loop would stop and subscribers would wait on.
  if (NS_FAILED(rv) || !uri || !service) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot start proxy probe %d, rv=0x%08x", int(order), unsigned(rv));
    OnProxyAvailable(nullptr, nullptr, nullptr, NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE);
  }
}

NS_IMETHODIMP ovProxyInfoService::OnProxyAvailable(nsISupports*, nsIURI*, nsIProxyInfo* aProxyInfo, nsresult aStatus) {
  {
    ovMutexLock lock(mLock);
    if (NS_SUCCEEDED(aStatus) && aProxyInfo) {
      nsCString type, host;
      PRInt32 port = 0;
      PRUint32 flags = 0;
      aProxyInfo->GetType(type);
      aProxyInfo->GetHost(host);
      aProxyInfo->GetPort(&port);
      aProxyInfo->GetFlags(&flags);
      // An answer is filed by its proxy type, not by the scheme that was probed, so a later probe
      // with the same type overwrites an earlier one.
      if (type.EqualsLiteral("http")) {
        mHTTPProxyHost = host;
        mHTTPProxyPort = port;
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "HTTP proxy available, host=%s:%d", host.get(), int(port));
      } else if (type.EqualsLiteral("socks") || type.EqualsLiteral("socks4")) {
        mSOCKSProxyHost = host;
        mSOCKSProxyPort = port;
        mSOCKSProxyVersion = type.EqualsLiteral("socks") ? 5 : 4;
        mSOCKSProxyRemoteDNS = flags & nsIProxyInfo::TRANSPARENT_PROXY_RESOLVES_HOST;
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SOCKS proxy available, host=%s:%d", host.get(), int(port));
      } else {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Useless \"%s\" proxy type available", type.get());
      }
    } else {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Proxy resolve failed, status 0x%08x, proxyInfo %p, order %d",
                     unsigned(aStatus), static_cast<void*>(aProxyInfo), int(mProbeOrder));
    }
    // Failed and unusable answers count as well, which is what guarantees that the loop ends.
    ++mProbeOrder;
  }
  Detect();
  return NS_OK;
}

// Success with a null record means "no proxy"; callers must check the pointer as well as the
// result.
NS_IMETHODIMP ovProxyInfoService::GetProxyInfo(PRUint32 aType, nsIProxyInfo** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = nullptr;
  nsCOMPtr<nsIProxyInfo> info;
  {
    ovMutexLock lock(mLock);
    if (mProxyConfig != 1) return NS_OK;
    if (aType == OV_PROXY_TYPE_HTTP) {
      // An SSL proxy without a usable port is no answer: the HTTP entry is.
      if (!mHTTPSProxyHost.IsEmpty() && mHTTPSProxyPort > 0) {
        // The SSL proxy is preferred, yet its record has type "http" too. With an SSL port of -1
        // and an HTTP port of 8080, the HTTP host is returned.
        info = NewRecord("http", mHTTPSProxyHost, mHTTPSProxyPort, 0);
      } else if (!mHTTPProxyHost.IsEmpty() && mHTTPProxyPort > 0) {
        info = NewRecord("http", mHTTPProxyHost, mHTTPProxyPort, 0);
      } else {
        return NS_OK;
      }
    } else if (aType == OV_PROXY_TYPE_SOCKS) {
      if (mSOCKSProxyHost.IsEmpty() || mSOCKSProxyPort <= 0 || mSOCKSProxyVersion == 0) return NS_OK;
      // Reverses the mapping in OnProxyAvailable: version 4 is "socks4", version 5 is "socks".
      info = NewRecord(mSOCKSProxyVersion == 4 ? "socks4" : "socks", mSOCKSProxyHost, mSOCKSProxyPort,
                       mSOCKSProxyRemoteDNS ? PRUint32(nsIProxyInfo::TRANSPARENT_PROXY_RESOLVES_HOST) : 0u);
    } else {
      return NS_ERROR_NOT_IMPLEMENTED;
    }
  }
  // A proxy is configured but no record could be made. That is an error, so the caller does not
  // mistake it for "no proxy".
  NS_ENSURE_TRUE(info, NS_ERROR_OUT_OF_MEMORY);
  *_retval = info.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovProxyInfoService::Subscribe(ovIProxyInfoSubscriber* aSubscriber) {
  NS_ENSURE_TRUE_LOGGED(aSubscriber, "subscriber", NS_ERROR_INVALID_POINTER);
  {
    ovMutexLock lock(mLock);
    // The test and the push share one hold of mLock with no gap for MarkResolved: a subscriber is
    // either in the list before the swap or sees mResolved set and is called at once, before
    // Subscribe returns.
    if (!mResolved) {
      mSubscribers.push_back(aSubscriber);
      return NS_OK;
    }
  }
  aSubscriber->OnProxyInfoResolved(this);
  return NS_OK;
}
