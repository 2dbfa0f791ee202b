// A hierarchical URL: the path split into directory, file name (base name
// and extension), query and reference. Texts stay escaped as in the URL text;
// setters escape what the part cannot hold as it stands. The directory
// ends with "/"; base name and extension split the file name at its last
// ".". Parameters (";param") are not split off: they stay part of the path,
// so GetParam is always empty and SetParam refuses a non-empty value.
#ifndef OV_PLATFORM_NSIURL_H_
#define OV_PLATFORM_NSIURL_H_

#include "nsIURI.h"

#define NS_IURL_IID \
  { 0x79395aae, 0x4d40, 0x49fd, { 0xb2, 0x2a, 0xbf, 0xcd, 0x6b, 0xba, 0x4a, 0xe0 } }

class nsIURL : public nsIURI {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IURL_IID)

  // The path without query and reference ("/dir/file.ext").
  NS_IMETHOD GetFilePath(nsACString& aFilePath) = 0;
  NS_IMETHOD SetFilePath(const nsACString& aFilePath) = 0;
  NS_IMETHOD GetParam(nsACString& aParam) = 0;
  NS_IMETHOD SetParam(const nsACString& aParam) = 0;
  // Without the "?" / "#"; setting an empty text removes the part.
  NS_IMETHOD GetQuery(nsACString& aQuery) = 0;
  NS_IMETHOD SetQuery(const nsACString& aQuery) = 0;
  NS_IMETHOD GetRef(nsACString& aRef) = 0;
  NS_IMETHOD SetRef(const nsACString& aRef) = 0;
  NS_IMETHOD GetDirectory(nsACString& aDirectory) = 0;
  NS_IMETHOD SetDirectory(const nsACString& aDirectory) = 0;
  NS_IMETHOD GetFileName(nsACString& aFileName) = 0;
  NS_IMETHOD SetFileName(const nsACString& aFileName) = 0;
  NS_IMETHOD GetFileBaseName(nsACString& aFileBaseName) = 0;
  NS_IMETHOD SetFileBaseName(const nsACString& aFileBaseName) = 0;
  NS_IMETHOD GetFileExtension(nsACString& aFileExtension) = 0;
  NS_IMETHOD SetFileExtension(const nsACString& aFileExtension) = 0;
  // Prepath and the longest common directory of both URLs; empty when
  // their prepaths differ.
  NS_IMETHOD GetCommonBaseSpec(nsIURI* aOther, nsACString& aResult) = 0;
  // A reference that resolves against this URL to aOther (aOther's whole
  // URL text when their prepaths differ).
  NS_IMETHOD GetRelativeSpec(nsIURI* aOther, nsACString& aResult) = 0;
};

#define NS_DECL_NSIURL                                                        \
  NS_IMETHOD GetFilePath(nsACString& aFilePath) override;                     \
  NS_IMETHOD SetFilePath(const nsACString& aFilePath) override;               \
  NS_IMETHOD GetParam(nsACString& aParam) override;                           \
  NS_IMETHOD SetParam(const nsACString& aParam) override;                     \
  NS_IMETHOD GetQuery(nsACString& aQuery) override;                           \
  NS_IMETHOD SetQuery(const nsACString& aQuery) override;                     \
  NS_IMETHOD GetRef(nsACString& aRef) override;                               \
  NS_IMETHOD SetRef(const nsACString& aRef) override;                         \
  NS_IMETHOD GetDirectory(nsACString& aDirectory) override;                   \
  NS_IMETHOD SetDirectory(const nsACString& aDirectory) override;             \
  NS_IMETHOD GetFileName(nsACString& aFileName) override;                     \
  NS_IMETHOD SetFileName(const nsACString& aFileName) override;               \
  NS_IMETHOD GetFileBaseName(nsACString& aFileBaseName) override;             \
  NS_IMETHOD SetFileBaseName(const nsACString& aFileBaseName) override;       \
  NS_IMETHOD GetFileExtension(nsACString& aFileExtension) override;           \
  NS_IMETHOD SetFileExtension(const nsACString& aFileExtension) override;     \
  NS_IMETHOD GetCommonBaseSpec(nsIURI* aOther, nsACString& aResult) override; \
  NS_IMETHOD GetRelativeSpec(nsIURI* aOther, nsACString& aResult) override;

#endif  // OV_PLATFORM_NSIURL_H_
