// Line-by-line reading; the file input stream offers it. See nsReadLine.h
// for what a line is and what aMore means.
#ifndef OV_PLATFORM_NSILINEINPUTSTREAM_H_
#define OV_PLATFORM_NSILINEINPUTSTREAM_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_ILINEINPUTSTREAM_IID \
  { 0x48803f18, 0x8786, 0x4baf, { 0x99, 0x2a, 0xb0, 0x71, 0xf6, 0xb1, 0x4e, 0xd2 } }

class nsILineInputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ILINEINPUTSTREAM_IID)

  NS_IMETHOD ReadLine(nsACString& aLine, PRBool* aMore) = 0;
};

#define NS_DECL_NSILINEINPUTSTREAM \
  NS_IMETHOD ReadLine(nsACString& aLine, PRBool* aMore) override;

#endif  // OV_PLATFORM_NSILINEINPUTSTREAM_H_
