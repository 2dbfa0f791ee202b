/*
 * Keeps one shared bundle per URL string in a map guarded by mLock. A request is answered from the
 * map if possible, then from the built-in texts, and otherwise by reading the whole resource
 * through the IO service. Failures are not stored, so a later request tries again.
 */
#include "nsStringBundleService.h"

#include <cstring>

#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsNetCID.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsStringBundle.h"

#define OV_LOG_MODULE "intl"

namespace {

// The whole resource behind aURLSpec, through the IO service.
nsresult ReadURL(const char* aURLSpec, std::string& aData) {
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannel(nsCString(aURLSpec), nullptr, nullptr, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIInputStream> stream;
  rv = channel->Open(getter_AddRefs(stream));
  if (NS_FAILED(rv)) return rv;  // a missing file fails here, quietly: callers decide
  aData.clear();
  char buf[16384];
  for (;;) {
    PRUint32 n = 0;
    rv = stream->Read(buf, sizeof(buf), &n);
    // The failure code stays in rv and is returned after the stream is closed; aData may then hold
    // partial text, which CreateBundle drops.
    if (NS_FAILED(rv)) break;
    if (n == 0) break;
    aData.append(buf, n);
  }
  stream->Close();
  return rv;
}

// Bundles the platform itself supplies: its own texts, not any package's.
const struct {
  const char* mURL;
  const char* mText;
} kBuiltInBundles[] = {
    {"chrome://necko/locale/necko.properties",
     "EnterUserPasswordForProxy=Enter user name and password for \"%1$S\" at the proxy %2$S\n"},
};

const char* BuiltInBundle(const char* aURLSpec) {
  for (const auto& bundle : kBuiltInBundles) {
    if (std::strcmp(bundle.mURL, aURLSpec) == 0) return bundle.mText;
  }
  return nullptr;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsStringBundleService, nsIStringBundleService)

NS_IMETHODIMP nsStringBundleService::CreateBundle(const char* aURLSpec, nsIStringBundle** aResult) {
  NS_ENSURE_ARG_POINTER(aURLSpec);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  {
    // Covers only the lookup: reading and parsing run unlocked, so a slow load does not hold up
    // requests for other bundles.
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mBundles.find(aURLSpec);
    if (it != mBundles.end()) return it->second.CopyTo(aResult);
  }
  std::string data;
  if (const char* builtIn = BuiltInBundle(aURLSpec)) {
    data = builtIn;
  } else {
    nsresult rv = ReadURL(aURLSpec, data);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIStringBundle> bundle = new nsStringBundle(data);
  // Declared after bundle, so it unlocks first: a bundle that lost the race is released outside
  // the lock.
  std::lock_guard<std::mutex> lock(mLock);
  // Another thread may have made the same bundle meanwhile: share the first.
  return mBundles.emplace(aURLSpec, bundle).first->second.CopyTo(aResult);
}

NS_IMETHODIMP nsStringBundleService::FlushBundles() {
  // Declared before the lock so that the old bundles are released after unlocking. A caller's own
  // reference keeps its bundle alive; the next request for that URL makes a new one.
  std::map<std::string, nsCOMPtr<nsIStringBundle>> dropped;
  std::lock_guard<std::mutex> lock(mLock);
  dropped.swap(mBundles);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsStringBundleService)
NS_PLATFORM_COMPONENT(StringBundleService, "String Bundle Service", NS_STRINGBUNDLESERVICE_CID,
                      NS_STRINGBUNDLE_CONTRACTID, nsStringBundleServiceConstructor);
