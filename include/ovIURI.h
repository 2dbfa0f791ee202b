// A URI of the product's scheme, `@ovelandi/uri;1`: "ovelandi:", a
// resource id, and optionally "?" with key=value pairs joined by "&"
// ("ovelandi:fileThumbnail?url=file:///a.png&width=100&height=100").
// The object is also an nsIURI: every nsIURI operation goes to a simple URI
// holding the whole URI text (NS_ERROR_NULL_POINTER before Init).
//
// Init parses the path after the scheme: at most two leading "/", then the
// id (words, integers and ":"), then the end or "?" and pairs. A key is one
// word; its value is a non-empty run of anything but "&", white space or a
// space. Anything else is NS_ERROR_MALFORMED_URI, the pairs read before the
// error kept. An empty id leaves the resource URI empty.
// Used by one thread at a time; the reference count is atomic.
#ifndef OV_INCLUDE_OVIURI_H_
#define OV_INCLUDE_OVIURI_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_URI_CONTRACTID "@ovelandi/uri;1"
#define OV_URI_CID \
  { 0xf72e0e32, 0x9ccb, 0x4b92, { 0xa6, 0xa1, 0xc2, 0x64, 0x1a, 0xd9, 0x5d, 0xaa } }

#define OV_IURI_IID \
  { 0x36db79a5, 0xf71b, 0x43de, { 0x91, 0x1c, 0x3f, 0x85, 0x0b, 0xfb, 0x19, 0x20 } }

class ovIURI : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IURI_IID)

  NS_IMETHOD Init(const nsACString& aText) = 0;
  // "ovelandi:" and the id, or empty.
  NS_IMETHOD GetResourceURI(nsACString& aResult) = 0;
  // NS_ERROR_INVALID_ARG for an index outside the pairs.
  NS_IMETHOD GetQueryKey(PRInt32 aIndex, nsACString& aResult) = 0;
  NS_IMETHOD GetQueryValue(PRInt32 aIndex, nsACString& aResult) = 0;
  // The first pair of that key (case-sensitive); NS_ERROR_INVALID_ARG when
  // there is none.
  NS_IMETHOD GetQueryValueByKey(const nsACString& aKey, nsACString& aResult) = 0;
};

#define OV_DECL_OVIURI                                                                 \
  NS_IMETHOD Init(const nsACString& aText) override;                                   \
  NS_IMETHOD GetResourceURI(nsACString& aResult) override;                             \
  NS_IMETHOD GetQueryKey(PRInt32 aIndex, nsACString& aResult) override;                \
  NS_IMETHOD GetQueryValue(PRInt32 aIndex, nsACString& aResult) override;              \
  NS_IMETHOD GetQueryValueByKey(const nsACString& aKey, nsACString& aResult) override;

#endif  // OV_INCLUDE_OVIURI_H_
