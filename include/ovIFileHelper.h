// Splits a file's name into parent path, base name and extension and finds
// its MIME type, `@ovelandi/core/file-helper;1`. Made per use, one thread
// at a time. Strings are UTF-8 unless said otherwise. Every getter fails
// with NS_ERROR_UNEXPECTED until a file is set.
#ifndef OV_INCLUDE_OVIFILEHELPER_H_
#define OV_INCLUDE_OVIFILEHELPER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;

#define OV_FILEHELPER_CONTRACTID "@ovelandi/core/file-helper;1"
#define OV_FILEHELPER_CID \
  { 0xcd7a1801, 0x53d0, 0x47e7, { 0x97, 0x28, 0xa6, 0xa5, 0xca, 0x7f, 0xb4, 0xa0 } }

#define OV_IFILEHELPER_IID \
  { 0x0c95cb09, 0x69aa, 0x43a6, { 0xb4, 0x4e, 0x28, 0x03, 0x8d, 0x5f, 0x56, 0x38 } }

class ovIFileHelper : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEHELPER_IID)

  // The full path of the file's parent directory.
  NS_IMETHOD GetParentPath(nsACString& aPath) = 0;
  // The leaf name without its last extension, URL escapes decoded (those
  // that would give control characters are kept as written).
  NS_IMETHOD GetBaseName(nsACString& aName) = 0;
  // The text after the last dot of the leaf name; empty without a dot.
  NS_IMETHOD GetExtension(nsACString& aExtension) = 0;
  // The MIME service's type for the file's name; empty when none is known.
  NS_IMETHOD GetMIMEType(nsACString& aType) = 0;
  // A local file for the (absolute) path becomes the file.
  NS_IMETHOD InitWithPath(const nsACString& aPath) = 0;
  NS_IMETHOD SetFile(nsIFile* aFile) = 0;
};

#define OV_DECL_OVIFILEHELPER                              \
  NS_IMETHOD GetParentPath(nsACString& aPath) override;      \
  NS_IMETHOD GetBaseName(nsACString& aName) override;        \
  NS_IMETHOD GetExtension(nsACString& aExtension) override;  \
  NS_IMETHOD GetMIMEType(nsACString& aType) override;        \
  NS_IMETHOD InitWithPath(const nsACString& aPath) override; \
  NS_IMETHOD SetFile(nsIFile* aFile) override;

#endif  // OV_INCLUDE_OVIFILEHELPER_H_
