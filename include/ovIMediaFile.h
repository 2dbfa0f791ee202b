// What every media object (picture, audio file, video file) offers: loading
// it from a path (UTF-8), a file or a stream, and saving it in a FreeImage
// format (2 is JPEG) to a path or a stream. An object that cannot do one of
// these answers NS_ERROR_NOT_IMPLEMENTED. A media object is used by one
// thread at a time; the caller keeps ownership of the files and streams it
// passes.
#ifndef OV_INCLUDE_OVIMEDIAFILE_H_
#define OV_INCLUDE_OVIMEDIAFILE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;
class nsIInputStream;
class nsIOutputStream;

#define OV_IMEDIAFILE_IID \
  { 0x952df743, 0xca81, 0x4c10, { 0xa5, 0x52, 0x16, 0x62, 0xc3, 0x0f, 0x38, 0x71 } }

class ovIMediaFile : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMEDIAFILE_IID)

  // FreeImage's format number of JPEG, the format of every thumbnail.
  static constexpr PRUint16 FORMAT_JPEG = 2;

  NS_IMETHOD LoadFromPath(const nsACString& aPath) = 0;
  NS_IMETHOD LoadFromStream(nsIInputStream* aStream) = 0;
  NS_IMETHOD LoadFromFile(nsIFile* aFile) = 0;
  NS_IMETHOD SaveToPath(PRUint16 aFormat, const nsACString& aPath) = 0;
  NS_IMETHOD SaveToStream(PRUint16 aFormat, nsIOutputStream* aStream) = 0;
};

#define OV_DECL_OVIMEDIAFILE                                                   \
  NS_IMETHOD LoadFromPath(const nsACString& aPath) override;                   \
  NS_IMETHOD LoadFromStream(nsIInputStream* aStream) override;                 \
  NS_IMETHOD LoadFromFile(nsIFile* aFile) override;                            \
  NS_IMETHOD SaveToPath(PRUint16 aFormat, const nsACString& aPath) override;   \
  NS_IMETHOD SaveToStream(PRUint16 aFormat, nsIOutputStream* aStream) override;

#endif  // OV_INCLUDE_OVIMEDIAFILE_H_
