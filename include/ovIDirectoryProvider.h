// Where downloads go, `@ovelandi/directory-provider;1`. The provider answers
// the directory service for the two download keys below and keeps both at
// one directory: the one the user chose (ovelandi.download.downloadDir,
// when ovelandi.download.useDefaultDir is false) or the default, derived
// from the browser's own download settings. A key set explicitly hides its
// default. Directories are stored and handed out as clones.
#ifndef OV_INCLUDE_OVIDIRECTORYPROVIDER_H_
#define OV_INCLUDE_OVIDIRECTORYPROVIDER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;

#define OV_DIRECTORYPROVIDER_CONTRACTID "@ovelandi/directory-provider;1"
#define OV_DIRECTORYPROVIDER_CID \
  { 0x8d5481fc, 0x0b03, 0x499f, { 0x8d, 0x71, 0x3e, 0xaa, 0xc2, 0x1f, 0xcc, 0xde } }

#define OV_IDIRECTORYPROVIDER_IID \
  { 0x81957d12, 0x439b, 0x4cc8, { 0x8c, 0x4c, 0x98, 0x26, 0xa2, 0x1d, 0x2d, 0x1d } }

// Partial downloads, and where finished files are put.
#define OV_DOWNLOAD_TEMP_DIR "ovelandi_download_temp_directory"
#define OV_DOWNLOAD_FINAL_DIR "ovelandi_download_final_directory"

class ovIDirectoryProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDIRECTORYPROVIDER_IID)

  // Sets the key explicitly; its default is dropped.
  NS_IMETHOD SetDirectory(const nsACString& aKey, nsIFile* aDirectory) = 0;
  // Sets the key's default; an explicit entry still hides it.
  NS_IMETHOD SetDefaultDirectory(const nsACString& aKey, nsIFile* aDirectory) = 0;
  // The default download directory, computed now from the browser's
  // preferences; nothing is created on disk.
  NS_IMETHOD GetDefaultDownloadDirectory(nsIFile** aResult) = 0;
};

#define OV_DECL_OVIDIRECTORYPROVIDER                                                  \
  NS_IMETHOD SetDirectory(const nsACString& aKey, nsIFile* aDirectory) override;        \
  NS_IMETHOD SetDefaultDirectory(const nsACString& aKey, nsIFile* aDirectory) override; \
  NS_IMETHOD GetDefaultDownloadDirectory(nsIFile** aResult) override;

#endif  // OV_INCLUDE_OVIDIRECTORYPROVIDER_H_
