// A module for real hosts that makes the host publish the program version
// "ovelandi.test.version" names (any text, parsable or not) in its host
// information: it takes the version service's contract ID over. Without
// the preference the built-in version is published as before.
#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIVersion.h"

namespace {

#define PUBLISHED_VERSION_CID \
  { 0x5b0e7c31, 0x2d48, 0x4f6a, { 0x8e, 0x91, 0x3c, 0x27, 0xd4, 0x6a, 0x0b, 0x5f } }

class PublishedVersion final : public ovIVersion {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetVersion(nsACString& aVersion) override {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    char* value = nullptr;
    if (prefs && NS_SUCCEEDED(prefs->GetCharPref("ovelandi.test.version", &value)) && value) {
      aVersion.Assign(value);
      nsMemory::Free(value);
      return NS_OK;
    }
    aVersion.AssignLiteral("0.60rc27");
    return NS_OK;
  }
  NS_IMETHOD GetLocale(nsACString& aLocale) override {
    aLocale.AssignLiteral("en-US");
    return NS_OK;
  }

 private:
  ~PublishedVersion() = default;
};

NS_IMPL_ISUPPORTS(PublishedVersion, ovIVersion)
NS_GENERIC_FACTORY_CONSTRUCTOR(PublishedVersion)

const nsModuleComponentInfo kComponents[] = {
    // Registered after the Ovelandi module's: the contract ID is ours.
    {"Published Version", PUBLISHED_VERSION_CID, OV_VERSION_CONTRACTID, PublishedVersionConstructor, nullptr,
     nullptr},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovPublishedVersionModule, kComponents)
