// An output stream that keeps every byte written in memory,
// `@ovelandi/core/string-output-stream;1`. Close and Flush do nothing
// (writing goes on after Close); WriteSegments is NS_ERROR_NOT_IMPLEMENTED.
// GetEscapedData writes bytes outside 0x20..0x7E as "%XX" (uppercase hex);
// a '%' itself is not escaped. One thread at a time.
#ifndef OV_INCLUDE_OVISTRINGOUTPUTSTREAM_H_
#define OV_INCLUDE_OVISTRINGOUTPUTSTREAM_H_

#include "nsIOutputStream.h"
#include "nsString.h"

#define OV_STRINGOUTPUTSTREAM_CONTRACTID "@ovelandi/core/string-output-stream;1"

#define OV_ISTRINGOUTPUTSTREAM_IID \
  { 0xfc86b3b4, 0xcca1, 0x411f, { 0xbc, 0x63, 0xa1, 0x3e, 0x11, 0x20, 0xf6, 0x25 } }

class ovIStringOutputStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISTRINGOUTPUTSTREAM_IID)

  NS_IMETHOD GetData(nsACString& aData) = 0;
  NS_IMETHOD SetData(const nsACString& aData) = 0;
  NS_IMETHOD GetEscapedData(nsACString& aData) = 0;
};

#define OV_DECL_OVISTRINGOUTPUTSTREAM                      \
  NS_IMETHOD GetData(nsACString& aData) override;          \
  NS_IMETHOD SetData(const nsACString& aData) override;    \
  NS_IMETHOD GetEscapedData(nsACString& aData) override;

#endif  // OV_INCLUDE_OVISTRINGOUTPUTSTREAM_H_
