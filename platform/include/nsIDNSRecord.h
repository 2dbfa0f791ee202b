// The addresses a host name resolved to, handed out one after another.
// Not thread-safe: one reader at a time.
#ifndef OV_PLATFORM_NSIDNSRECORD_H_
#define OV_PLATFORM_NSIDNSRECORD_H_

#include "nsISupports.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prio.h>
#include "nsString.h"

#define NS_IDNSRECORD_IID \
  { 0x31c9c52e, 0x1100, 0x457d, { 0xab, 0xac, 0xd2, 0x72, 0x9e, 0x43, 0xf5, 0x06 } }

class nsIDNSRecord : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDNSRECORD_IID)
  // The canonical name when the resolver gave one, else the name asked for.
  NS_IMETHOD GetCanonicalName(nsACString& aName) = 0;
  // The next address with aPort (host order) filled in; NS_ERROR_NOT_AVAILABLE
  // once every address was handed out.
  NS_IMETHOD GetNextAddr(PRUint16 aPort, PRNetAddr* aAddr) = 0;
  NS_IMETHOD HasMore(PRBool* aResult) = 0;
  // Starts again at the first address.
  NS_IMETHOD Rewind() = 0;
};

#define NS_DECL_NSIDNSRECORD                                         \
  NS_IMETHOD GetCanonicalName(nsACString& aName) override;           \
  NS_IMETHOD GetNextAddr(PRUint16 aPort, PRNetAddr* aAddr) override; \
  NS_IMETHOD HasMore(PRBool* aResult) override;                      \
  NS_IMETHOD Rewind() override;

#endif  // OV_PLATFORM_NSIDNSRECORD_H_
