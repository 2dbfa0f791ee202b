// What the transfer views need of the user interface's file resource
// provider, `@ovelandi/file/file-resource-provider;1` (no component of the
// library registers it): a text by name for a resource ("Name",
// "ViewUrl") and an icon URL for a size given as text ("32"). Texts are
// UTF-8. Called on the user interface's thread.
#ifndef OV_INCLUDE_OVIFILERESOURCEPROVIDER_H_
#define OV_INCLUDE_OVIFILERESOURCEPROVIDER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIResource;

#define OV_FILERESOURCEPROVIDER_CONTRACTID "@ovelandi/file/file-resource-provider;1"

#define OV_IFILERESOURCEVALUEPROVIDER_IID \
  { 0x00282c07, 0x2c0e, 0x4df3, { 0xa4, 0x07, 0x0f, 0x1f, 0x4f, 0x68, 0x5d, 0xdc } }
#define OV_IFILERESOURCEICONPROVIDER_IID \
  { 0x9f667d4f, 0x3fca, 0x4b9b, { 0x9d, 0x53, 0xb3, 0xbf, 0x9e, 0x12, 0xa2, 0x1e } }

class ovIFileResourceValueProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILERESOURCEVALUEPROVIDER_IID)
  NS_IMETHOD GetValue(ovIResource* aResource, const nsACString& aName, nsACString& aResult) = 0;
};

class ovIFileResourceIconProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILERESOURCEICONPROVIDER_IID)
  NS_IMETHOD GetIconUrl(ovIResource* aResource, const nsACString& aSize, nsACString& aResult) = 0;
};

#endif  // OV_INCLUDE_OVIFILERESOURCEPROVIDER_H_
