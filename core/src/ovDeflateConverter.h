// Deflate converter: raw deflate (RFC 1951, no wrapper) of the data it is
// given as a stream listener, handed on to the listener of
// AsyncConvertData in blocks of at most 4095 bytes at consecutive offsets
// from 0, each call with the context given there. The blocks are string
// streams over the converter's own buffer: the listener reads them during
// its call. One stream per converter; one thread. A zlib failure fails the
// call (NS_ERROR_FAILURE).
#ifndef OV_CORE_SRC_OVDEFLATECONVERTER_H_
#define OV_CORE_SRC_OVDEFLATECONVERTER_H_

#include <zlib.h>

#include "nsCOMPtr.h"
#include "nsIStreamConverter.h"

#define OV_DEFLATECONVERTER_CONTRACTID "@mozilla.org/streamconv;1?from=uncompressed&to=deflate"
#define OV_DEFLATECONVERTER_CID \
  { 0x461cd5dd, 0x73c6, 0x47a4, { 0x8c, 0xc3, 0x60, 0x3b, 0x37, 0xd8, 0x4a, 0x61 } }

class ovDeflateConverter final : public nsIStreamConverter {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSISTREAMCONVERTER

  ovDeflateConverter() = default;
  // zlib's level, -1 (its default) to 9; before AsyncConvertData.
  void SetLevel(PRInt32 aLevel) { mLevel = aLevel; }

 private:
  ~ovDeflateConverter();

  static constexpr PRUint32 kBlockSize = 4095;

  // Hands the filled part of the buffer on and empties it.
  nsresult PushAvailableData(nsIRequest* aRequest);

  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  PRInt32 mLevel = -1;
  PRUint32 mOffset = 0;
  z_stream mZs{};
  bool mStarted = false;  // between deflateInit2 and deflateEnd
  char mBuffer[kBlockSize + 1];
};

#endif  // OV_CORE_SRC_OVDEFLATECONVERTER_H_
