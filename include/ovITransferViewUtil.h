// The one-line progress text of a transfer, `@ovelandi/peer/transfer-view-util;1`.
//
// Init loads the label bundle (OV_TRANSFERVIEW_BUNDLE_URL) and the duration
// words (OV_WORKBENCH_BUNDLE_URL) through the string bundle service; a
// second Init finds both loaded and succeeds at once. FormatProgressText
// needs Init first (NS_ERROR_NOT_INITIALIZED).
//
// FormatProgressText(done, total, speed, time left): sizes below 1024 are
// "%llu B", below 1048576 "%5.1f KB", else "%5.1f MB"; the speed (bytes per
// second, 0 or less: unknown) is a size followed by "/sec"; the percent is
// done * 100 / total, truncated ("0" for a total of 0); time left (ms, below
// 1: unknown) is whole days, hours, minutes or seconds and the bundle's
// word. With a known speed and time left the label
// "OV_TRANSFERVIEW_PROGRESSANDSPEEDINFO_LABEL" takes (done, total, speed,
// percent, duration); else "OV_TRANSFERVIEW_PROGRESSINFO_LABEL" takes
// the same list with its empty texts left out. A label missing from the
// bundle gives an empty text and success. Any thread, once Init returned.
#ifndef OV_INCLUDE_OVITRANSFERVIEWUTIL_H_
#define OV_INCLUDE_OVITRANSFERVIEWUTIL_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_TRANSFERVIEWUTIL_CONTRACTID "@ovelandi/peer/transfer-view-util;1"
#define OV_TRANSFERVIEW_BUNDLE_URL "chrome://ovelandi/locale/peer/ovTransferView.properties"
#define OV_WORKBENCH_BUNDLE_URL "chrome://ovelandi/locale/workbench/ovWorkbench.properties"

#define OV_ITRANSFERVIEWUTIL_IID \
  { 0x2132075b, 0x927f, 0x4e53, { 0x9f, 0x7a, 0x96, 0xdd, 0xd1, 0x24, 0xb1, 0x6f } }

class ovITransferViewUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITRANSFERVIEWUTIL_IID)

  NS_IMETHOD Init() = 0;
  NS_IMETHOD FormatProgressText(PRUint64 aDone, PRUint64 aTotal, PRInt64 aSpeed, PRInt32 aTimeLeft,
                                nsACString& aResult) = 0;
};

#define OV_DECL_OVITRANSFERVIEWUTIL \
  NS_IMETHOD Init() override;       \
  NS_IMETHOD FormatProgressText(PRUint64 aDone, PRUint64 aTotal, PRInt64 aSpeed, PRInt32 aTimeLeft, \
                                nsACString& aResult) override;

#endif  // OV_INCLUDE_OVITRANSFERVIEWUTIL_H_
