/*
 * Keeps a process-wide, in-memory registry of extensions, from id to version, name and directory.
 * NS_RegisterExtension and NS_UnregisterExtension change it, and nsExtensionManager looks things
 * up in it. GetItemForID returns a snapshot of one entry, while GetInstallLocation returns an
 * object that searches the registry again on each directory request. All access goes through one
 * global mutex.
 */
#include "nsExtensionManager.h"

#include <map>
#include <mutex>
#include <new>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "extensions"

namespace {

struct Item {
  nsString version;
  nsString name;
  nsCOMPtr<nsIFile> directory;
};

// Must be held for each use of Registry() and for as long as an iterator or reference into it is
// in use.
std::mutex gLock;
// The map is built on first use, so callers do not depend on the order in which static objects are
// initialized.
std::map<nsString, Item>& Registry() {
  static std::map<nsString, Item> sItems;
  return sItems;
}

// Copies the strings when created, so its getters need no lock and keep their values after the
// extension is unregistered or registered anew.
class nsUpdateItem final : public nsIUpdateItem {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIUPDATEITEM

  nsUpdateItem(const nsAString& aId, const Item& aItem) : mId(aId), mVersion(aItem.version), mName(aItem.name) {}

 private:
  ~nsUpdateItem() = default;
  nsString mId, mVersion, mName;
};

NS_IMPL_ISUPPORTS(nsUpdateItem, nsIUpdateItem)

NS_IMETHODIMP nsUpdateItem::GetId(nsAString& aId) {
  aId.Assign(mId);
  return NS_OK;
}
NS_IMETHODIMP nsUpdateItem::GetVersion(nsAString& aVersion) {
  aVersion.Assign(mVersion);
  return NS_OK;
}
NS_IMETHODIMP nsUpdateItem::GetName(nsAString& aName) {
  aName.Assign(mName);
  return NS_OK;
}
NS_IMETHODIMP nsUpdateItem::GetInstallLocationKey(nsAString& aKey) {
  aKey.AssignLiteral(NS_HOST_INSTALL_LOCATION);
  return NS_OK;
}

// The host's install location; it reads the registry when asked, so it
// sees items registered after it was handed out.
class nsHostInstallLocation final : public nsIInstallLocation {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINSTALLLOCATION

  nsHostInstallLocation() = default;

 private:
  ~nsHostInstallLocation() = default;
};

NS_IMPL_ISUPPORTS(nsHostInstallLocation, nsIInstallLocation)

NS_IMETHODIMP nsHostInstallLocation::GetName(nsAString& aName) {
  aName.AssignLiteral(NS_HOST_INSTALL_LOCATION);
  return NS_OK;
}

// Works for any registered id, not just the one used to obtain the location. An id unregistered in
// the meantime gives NS_ERROR_NOT_AVAILABLE.
NS_IMETHODIMP nsHostInstallLocation::GetItemLocation(const nsAString& aId, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIFile> directory;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = Registry().find(nsString(aId));
    if (it == Registry().end()) return NS_ERROR_NOT_AVAILABLE;
    // This reference keeps the directory alive once the lock is gone, so the clone is made outside
    // it.
    directory = it->second.directory;
  }
  return directory->Clone(aResult);
}

}  // namespace

// Registering a known id replaces its whole entry. Only the id and directory are required; version
// and name may be empty.
nsresult NS_RegisterExtension(const nsAString& aId, const nsAString& aVersion, const nsAString& aName,
                              nsIFile* aDirectory) {
  NS_ENSURE_TRUE(!aId.IsEmpty() && aDirectory, NS_ERROR_INVALID_ARG);
  Item item;
  item.version = aVersion;
  item.name = aName;
  // Cloning separates the entry from the caller's object. It comes before the registry is touched,
  // so a failure leaves any earlier entry as it was.
  nsresult rv = aDirectory->Clone(getter_AddRefs(item.directory));
  NS_ENSURE_SUCCESS(rv, rv);
  std::lock_guard<std::mutex> lock(gLock);
  Registry()[nsString(aId)] = std::move(item);
  return NS_OK;
}

// An unknown id, including one already removed, gives NS_ERROR_NOT_AVAILABLE.
nsresult NS_UnregisterExtension(const nsAString& aId) {
  Item removed;
  std::lock_guard<std::mutex> lock(gLock);
  auto it = Registry().find(nsString(aId));
  if (it == Registry().end()) return NS_ERROR_NOT_AVAILABLE;
  Registry().erase(it);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(nsExtensionManager, nsIExtensionManager)

NS_IMETHODIMP
nsExtensionManager::GetInstallLocation(const nsAString& aId, nsIInstallLocation** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // The id is only checked for presence; the returned location does not remember it.
    if (!Registry().count(nsString(aId))) return NS_ERROR_NOT_AVAILABLE;
  }
  nsIInstallLocation* location = new (std::nothrow) nsHostInstallLocation();
  NS_ENSURE_TRUE(location, NS_ERROR_OUT_OF_MEMORY);
  // New objects start with a count of zero, so this adds the reference the caller owns.
  NS_ADDREF(*aResult = location);
  return NS_OK;
}

NS_IMETHODIMP
nsExtensionManager::GetItemForID(const nsAString& aId, nsIUpdateItem** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsIUpdateItem* item;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = Registry().find(nsString(aId));
    if (it == Registry().end()) return NS_ERROR_NOT_AVAILABLE;
    // Built under the lock because the constructor reads the map entry by reference. The null
    // check can wait until after unlocking.
    item = new (std::nothrow) nsUpdateItem(aId, it->second);
  }
  NS_ENSURE_TRUE(item, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aResult = item);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsExtensionManager)
NS_PLATFORM_COMPONENT(ExtensionManager, "Extension Manager", NS_EXTENSIONMANAGER_CID, NS_EXTENSIONMANAGER_CONTRACTID,
                      nsExtensionManagerConstructor);
