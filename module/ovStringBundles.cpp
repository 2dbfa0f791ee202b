/*
 * Keeps the module's string bundles in an array of atomic pointers, filled when the module starts
 * and emptied when it goes. ovLoadStringBundles creates them through the string bundle service,
 * and the getters read the matching slot. A getter's pointer is borrowed and is null while its
 * slot is empty: the caller must not release it, nor use it after the module's destructor has run
 * unless it took its own reference.
 */
#include "module/ovStringBundles.h"

#include <atomic>

#include "nsCOMPtr.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "ovModuleServices.h"

#define OV_LOG_MODULE "module"

namespace {

// Indexes both kBundleURLs and sBundles, so the URLs must keep this order.
enum Bundle { kResource, kDatabase, kSuperhub, kPeer, kChat, kXml, kFile, kBundleCount };

const char* const kBundleURLs[kBundleCount] = {OV_RESOURCE_BUNDLE_URL, OV_DATABASE_BUNDLE_URL, OV_SUPERHUB_BUNDLE_URL,
                                               OV_PEER_BUNDLE_URL,     OV_CHAT_BUNDLE_URL,     OV_XML_BUNDLE_URL,
                                               OV_FILE_BUNDLE_URL};

// Written by the module's constructor and destructor only, read by any
// thread; each holds one reference.
std::atomic<nsIStringBundle*> sBundles[kBundleCount];

void Drop(Bundle aBundle) {
  // Emptied before the Release, so a getter called from here on gets null and not a dying bundle.
  nsIStringBundle* old = sBundles[aBundle].exchange(nullptr, std::memory_order_acq_rel);
  if (old) old->Release();
}

nsIStringBundle* Get(Bundle aBundle) { return sBundles[aBundle].load(std::memory_order_acquire); }

}  // namespace

nsresult ovLoadStringBundles() {
  nsresult rv;
  nsCOMPtr<nsIStringBundleService> service = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (int i = 0; i < kBundleCount; ++i) {
    Drop(Bundle(i));
    nsCOMPtr<nsIStringBundle> bundle;
    rv = service->CreateBundle(kBundleURLs[i], getter_AddRefs(bundle));
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot open the string bundle %s: 0x%08x", kBundleURLs[i], rv);
      return rv;
    }
    // The slot takes over the reference. The release store pairs with the acquire load in Get: a
    // thread that sees the pointer also sees the finished bundle.
    sBundles[i].store(bundle.forget().take(), std::memory_order_release);
  }
  return NS_OK;
}

void ovReleaseStringBundles() {
  for (int i = kBundleCount; i-- > 0;) Drop(Bundle(i));
}

nsIStringBundle* OV_GetResourceBundle() { return Get(kResource); }
nsIStringBundle* OV_GetDatabaseBundle() { return Get(kDatabase); }
nsIStringBundle* OV_GetSuperhubBundle() { return Get(kSuperhub); }
nsIStringBundle* OV_GetPeerBundle() { return Get(kPeer); }
nsIStringBundle* OV_GetChatBundle() { return Get(kChat); }
nsIStringBundle* OV_GetXmlBundle() { return Get(kXml); }
nsIStringBundle* OV_GetFileBundle() { return Get(kFile); }
