// The adapter of the type "File", `@ovelandi/resource/adapter;1?type=File`,
// and the context a creator of file resources hands through the factory to
// it. On creation the adapter binds the resource to a new file cache and
// fills "Name", "OriginalExtension", "MimeType", "Version" and the metadata's
// "ReceiveStatus" from the local file. The Audio, Image, Video and FileList
// adapters are built on it and answer the same interfaces.
//
// Adapters hold no per-resource state: any thread that may use the
// resource, the database service and the file cache may call them. The
// caller owns what it gets.
#ifndef OV_INCLUDE_OVIFILEADAPTER_H_
#define OV_INCLUDE_OVIFILEADAPTER_H_

#include "nsString.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceFactory.h"

class nsIFile;
class nsISimpleEnumerator;
class nsIVariant;

#define OV_FILEADAPTER_CONTRACTID OV_RESOURCEADAPTER_CONTRACTID_PREFIX "File"

// What travels from whoever creates a file resource to the adapters: the
// type (GetDescription, NS_ERROR_UNEXPECTED when null), the local file
// (GetFile, NS_ERROR_UNEXPECTED when null) and the MIME type (UTF-8, empty
// when it is to be derived from the file). Fixed at construction; one
// thread at a time.
#define OV_IFILECREATIONCONTEXT_IID \
  { 0x295c82aa, 0xca78, 0x43e3, { 0x81, 0xc6, 0x87, 0x22, 0x47, 0x98, 0x83, 0x51 } }

class ovIFileCreationContext : public ovIResourceCreationContext {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILECREATIONCONTEXT_IID)

  NS_IMETHOD GetFile(nsIFile** aResult) = 0;
  NS_IMETHOD GetMIMEType(nsACString& aResult) = 0;
};

#define OV_IFILEADAPTER_IID \
  { 0x3c6a72ee, 0x0e98, 0x4433, { 0xae, 0x32, 0x99, 0x34, 0x2c, 0x73, 0x06, 0x7b } }

class ovIFileAdapter : public ovIResourceAdapter {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEADAPTER_IID)

  // The file that holds the resource's data: the finished local file when
  // the data is local, else the partial download (the data cache's answer).
  NS_IMETHOD GetFile(ovIResource* aResource, nsIFile** aResult) = 0;
  // Refreshes the resource from its local file: nothing when the cached
  // data still matches it; else name, extension, MIME type and the cache's
  // record are derived again, "Version" goes up by one, the resource is
  // stored and every data protocol's information about it is cleared.
  NS_IMETHOD UpdateFromFile(ovIResource* aResource, nsIFile* aFile) = 0;
  // True exactly when a browser plug-in is enabled for the "MimeType".
  NS_IMETHOD IsPluginEnabled(ovIResource* aResource, PRBool* aResult) = 0;
  // The display text (UTF-8) of a downloader status, the short form when
  // aShort; an unknown status gives the "unknown" text.
  NS_IMETHOD GetStatusText(PRUint32 aStatus, PRBool aShort, nsACString& aResult) = 0;
  // The first stored File whose "Hash" equals aHash (a variant holding the
  // binary value as an nsIStorageStream); NS_ERROR_NOT_AVAILABLE for none.
  NS_IMETHOD GetResourceByHash(nsIVariant* aHash, ovIResource** aResult) = 0;
  // Every stored File whose "Hash" equals aHash.
  NS_IMETHOD GetResourcesByHash(nsIVariant* aHash, nsISimpleEnumerator** aResult) = 0;
};

#define OV_DECL_OVIFILEADAPTER                                                                \
  NS_IMETHOD GetFile(ovIResource* aResource, nsIFile** aResult) override;                     \
  NS_IMETHOD UpdateFromFile(ovIResource* aResource, nsIFile* aFile) override;                 \
  NS_IMETHOD IsPluginEnabled(ovIResource* aResource, PRBool* aResult) override;               \
  NS_IMETHOD GetStatusText(PRUint32 aStatus, PRBool aShort, nsACString& aResult) override;    \
  NS_IMETHOD GetResourceByHash(nsIVariant* aHash, ovIResource** aResult) override;            \
  NS_IMETHOD GetResourcesByHash(nsIVariant* aHash, nsISimpleEnumerator** aResult) override;

#endif  // OV_INCLUDE_OVIFILEADAPTER_H_
