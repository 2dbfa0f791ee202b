// A channel reading a local file: the file: URL's file. Its content type
// comes from the MIME service ("@mozilla.org/mime;1", by file) when one is
// registered, else "application/octet-stream"; its length is the file's
// size. A missing file fails Open and AsyncOpen with
// NS_ERROR_FILE_NOT_FOUND, a directory with NS_ERROR_FILE_IS_DIRECTORY.
#ifndef OV_PLATFORM_NSIFILECHANNEL_H_
#define OV_PLATFORM_NSIFILECHANNEL_H_

#include "nsIChannel.h"

class nsIFile;

#define NS_IFILECHANNEL_IID \
  { 0xf7de481b, 0x31e3, 0x4b84, { 0xa0, 0xbe, 0x77, 0xeb, 0x25, 0x98, 0xa1, 0x9c } }

class nsIFileChannel : public nsIChannel {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILECHANNEL_IID)

  NS_IMETHOD GetFile(nsIFile** aFile) = 0;
};

#define NS_DECL_NSIFILECHANNEL NS_IMETHOD GetFile(nsIFile** aFile) override;

#endif  // OV_PLATFORM_NSIFILECHANNEL_H_
