// The extension manager "@mozilla.org/extensions/manager;1": what is known
// of the installed extensions. Headless, there is no install or update:
// the host registers each extension it runs with (nsExtensionManager.h),
// in one install location, "app-host".
//
// An unknown item ID gives NS_ERROR_NOT_AVAILABLE. Files handed out are
// fresh clones: a caller may Append to them without changing what the
// manager knows.
#ifndef OV_PLATFORM_NSIEXTENSIONMANAGER_H_
#define OV_PLATFORM_NSIEXTENSIONMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;

#define NS_EXTENSIONMANAGER_CONTRACTID "@mozilla.org/extensions/manager;1"

#define NS_IUPDATEITEM_IID \
  { 0x70499e3f, 0x59cd, 0x46a8, { 0x99, 0x86, 0x1c, 0x38, 0x04, 0xf9, 0xae, 0x8b } }
#define NS_IINSTALLLOCATION_IID \
  { 0x68af20b9, 0xb6e4, 0x43e4, { 0x89, 0xa8, 0x48, 0x98, 0x5b, 0xbc, 0x78, 0xb3 } }
#define NS_IEXTENSIONMANAGER_IID \
  { 0x185f18a7, 0x0788, 0x4767, { 0x9a, 0x01, 0x5f, 0xe8, 0x69, 0x27, 0xcd, 0x3d } }

// One installed item, as it was when asked for.
class nsIUpdateItem : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IUPDATEITEM_IID)

  NS_IMETHOD GetId(nsAString& aId) = 0;
  NS_IMETHOD GetVersion(nsAString& aVersion) = 0;
  NS_IMETHOD GetName(nsAString& aName) = 0;
  NS_IMETHOD GetInstallLocationKey(nsAString& aKey) = 0;
};

// A place where items are installed.
class nsIInstallLocation : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINSTALLLOCATION_IID)

  NS_IMETHOD GetName(nsAString& aName) = 0;
  // The directory of an item of this location.
  NS_IMETHOD GetItemLocation(const nsAString& aId, nsIFile** aResult) = 0;
};

class nsIExtensionManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEXTENSIONMANAGER_IID)

  // The install location holding the item.
  NS_IMETHOD GetInstallLocation(const nsAString& aId, nsIInstallLocation** aResult) = 0;
  NS_IMETHOD GetItemForID(const nsAString& aId, nsIUpdateItem** aResult) = 0;
};

#define NS_DECL_NSIUPDATEITEM                              \
  NS_IMETHOD GetId(nsAString& aId) override;               \
  NS_IMETHOD GetVersion(nsAString& aVersion) override;     \
  NS_IMETHOD GetName(nsAString& aName) override;           \
  NS_IMETHOD GetInstallLocationKey(nsAString& aKey) override;
#define NS_DECL_NSIINSTALLLOCATION                 \
  NS_IMETHOD GetName(nsAString& aName) override; \
  NS_IMETHOD GetItemLocation(const nsAString& aId, nsIFile** aResult) override;
#define NS_DECL_NSIEXTENSIONMANAGER                                                          \
  NS_IMETHOD GetInstallLocation(const nsAString& aId, nsIInstallLocation** aResult) override; \
  NS_IMETHOD GetItemForID(const nsAString& aId, nsIUpdateItem** aResult) override;

#endif  // OV_PLATFORM_NSIEXTENSIONMANAGER_H_
