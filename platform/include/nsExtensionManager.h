// The headless extension manager and the host's side of it: the host
// registers the extensions it runs with (ID, version, name, directory)
// before the system asks. The registry is process-wide and may be used
// from any thread; the manager's answers are snapshots of it.
#ifndef OV_PLATFORM_NSEXTENSIONMANAGER_H_
#define OV_PLATFORM_NSEXTENSIONMANAGER_H_

#include "nsIExtensionManager.h"

#define NS_EXTENSIONMANAGER_CID \
  { 0x1ca8a85a, 0x0756, 0x47bf, { 0x91, 0x0f, 0x36, 0xa9, 0x4f, 0x2b, 0x5e, 0x09 } }

// The name of the one install location.
#define NS_HOST_INSTALL_LOCATION "app-host"

// Registers (or replaces) an item; the directory is copied. An empty ID or
// a null directory gives NS_ERROR_INVALID_ARG.
nsresult NS_RegisterExtension(const nsAString& aId, const nsAString& aVersion, const nsAString& aName,
                              nsIFile* aDirectory);
// NS_ERROR_NOT_AVAILABLE when no item has that ID.
nsresult NS_UnregisterExtension(const nsAString& aId);

class nsExtensionManager final : public nsIExtensionManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIEXTENSIONMANAGER

  nsExtensionManager() = default;

 private:
  ~nsExtensionManager() = default;
};

#endif  // OV_PLATFORM_NSEXTENSIONMANAGER_H_
