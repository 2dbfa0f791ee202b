// A file: URL and the local file it names. The file's native (UTF-8) path
// is the URL's path percent-decoded; an escaped "/" or NUL inside a path
// segment, or a host other than "" / "localhost", names no local file
// (NS_ERROR_FILE_UNRECOGNIZED_PATH). SetFile escapes the path so that it
// decodes back to the same bytes; a directory's URL ends with "/".
#ifndef OV_PLATFORM_NSIFILEURL_H_
#define OV_PLATFORM_NSIFILEURL_H_

#include "nsIURL.h"

class nsIFile;

#define NS_IFILEURL_IID \
  { 0x85cf680c, 0x6c1b, 0x4d39, { 0xaa, 0x72, 0x37, 0x4a, 0x65, 0xf9, 0x99, 0x5e } }

class nsIFileURL : public nsIURL {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEURL_IID)

  // A new nsIFile (an nsILocalFile) each call.
  NS_IMETHOD GetFile(nsIFile** aFile) = 0;
  NS_IMETHOD SetFile(nsIFile* aFile) = 0;
};

#define NS_DECL_NSIFILEURL                            \
  NS_IMETHOD GetFile(nsIFile** aFile) override;       \
  NS_IMETHOD SetFile(nsIFile* aFile) override;

#endif  // OV_PLATFORM_NSIFILEURL_H_
