// One file read whole into memory by the file loader service
// (ovIFileLoaderService.h). A loader loads once; its result is
// NS_ERROR_NOT_INITIALIZED until Load sets it up, NS_ERROR_IN_PROGRESS
// while loading, then the load's status. The bytes stay with the loader.
#ifndef OV_INCLUDE_OVIFILELOADER_H_
#define OV_INCLUDE_OVIFILELOADER_H_

#include "nsISupports.h"

class nsIStorageStream;
class nsIURI;

#define OV_FILELOADER_CONTRACTID "@ovelandi/core/file-loader;1"
#define OV_FILELOADER_CID \
  { 0xeb11d44f, 0x4d49, 0x4275, { 0x88, 0x22, 0x02, 0x0b, 0x57, 0x48, 0x92, 0x25 } }

#define OV_IFILELOADER_IID \
  { 0x065d41b0, 0x2aec, 0x4d19, { 0x90, 0x42, 0xa2, 0x7d, 0xb7, 0x0e, 0x59, 0x6f } }

class ovIFileLoader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILELOADER_IID)

  // NS_ERROR_UNEXPECTED until loading has started.
  NS_IMETHOD GetFileURI(nsIURI** aFileURI) = 0;
  // The loaded bytes as a storage stream (the same one on every call); the
  // caller opens input streams on it. Until the load has succeeded: the
  // loading result.
  NS_IMETHOD GetFileContents(nsIStorageStream** aFileContents) = 0;
  // Any object the caller keeps with the loader.
  NS_IMETHOD GetContext(nsISupports** aCtx) = 0;
  NS_IMETHOD SetContext(nsISupports* aCtx) = 0;
  NS_IMETHOD GetLoadingResult(nsresult* aLoadingResult) = 0;
};

#define OV_DECL_OVIFILELOADER                                              \
  NS_IMETHOD GetFileURI(nsIURI** aFileURI) override;                         \
  NS_IMETHOD GetFileContents(nsIStorageStream** aFileContents) override;     \
  NS_IMETHOD GetContext(nsISupports** aCtx) override;                        \
  NS_IMETHOD SetContext(nsISupports* aCtx) override;                         \
  NS_IMETHOD GetLoadingResult(nsresult* aLoadingResult) override;

#endif  // OV_INCLUDE_OVIFILELOADER_H_
