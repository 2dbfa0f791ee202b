// The product's location component "@ovelandi/location;1": where the
// product's own extension lives. It asks the extension manager for the
// item with the product's extension ID, so the host tells it the
// directory by registering the extension (NS_RegisterExtension). Each
// directory handed out is a fresh object.
#ifndef OV_PLATFORM_OVILOCATION_H_
#define OV_PLATFORM_OVILOCATION_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;

#define OV_LOCATION_CONTRACTID "@ovelandi/location;1"
#define OV_LOCATION_CID \
  { 0x57918443, 0xf3d9, 0x4171, { 0xa8, 0xa8, 0x51, 0xa9, 0xac, 0x78, 0xa9, 0x07 } }
#define OV_ILOCATION_IID \
  { 0xb80523e4, 0xbb91, 0x4709, { 0xa2, 0x4d, 0x01, 0x87, 0x77, 0x46, 0x6c, 0x51 } }

// The product's extension in the extension manager.
#define OV_EXTENSION_ID "ovelandi@ovelandi.org"

class ovILocation : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCATION_IID)

  // The ID under which the extension manager knows the extension.
  NS_IMETHOD GetExtensionID(nsAString& aId) = 0;
  // The extension's directory; NS_ERROR_NOT_AVAILABLE when the host has
  // not registered the extension.
  NS_IMETHOD GetExtensionDirectory(nsIFile** aResult) = 0;
};

#define NS_DECL_OVILOCATION                          \
  NS_IMETHOD GetExtensionID(nsAString& aId) override; \
  NS_IMETHOD GetExtensionDirectory(nsIFile** aResult) override;

#endif  // OV_PLATFORM_OVILOCATION_H_
