// Localised texts of one .properties file, and the service that opens them
// ("@mozilla.org/intl/stringbundle;1"). The platform supplies
// "chrome://necko/locale/necko.properties" itself (its proxy prompt text,
// "EnterUserPasswordForProxy" with the realm and the proxy's host:port).
//
// Lookups of a key that the file lacks give NS_ERROR_FAILURE. A numeric
// ID is looked up as the key of its decimal text. Formatting replaces %S
// (or %s) by the next parameter, %n$S by parameter n (1-based) and %% by
// %; a placeholder without its parameter stays as written. *aResult is
// freed with nsMemory.
#ifndef OV_PLATFORM_NSISTRINGBUNDLE_H_
#define OV_PLATFORM_NSISTRINGBUNDLE_H_

#include "nsISupports.h"

class nsISimpleEnumerator;

#define NS_ISTRINGBUNDLE_IID \
  { 0x5e493d76, 0x2892, 0x4fe0, { 0x97, 0x65, 0xb8, 0x55, 0xec, 0x13, 0x49, 0x09 } }
#define NS_ISTRINGBUNDLESERVICE_IID \
  { 0xd85a17c0, 0xaa7c, 0x11d2, { 0x9b, 0x8c, 0x00, 0x80, 0x5f, 0x8a, 0x16, 0xd9 } }

#define NS_STRINGBUNDLE_CONTRACTID "@mozilla.org/intl/stringbundle;1"
#define NS_STRINGBUNDLESERVICE_CID \
  { 0xc04f7be4, 0xb48a, 0x40c3, { 0x8b, 0x26, 0xda, 0x92, 0x0c, 0xd4, 0xa1, 0xef } }

class nsIStringBundle : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTRINGBUNDLE_IID)

  NS_IMETHOD GetStringFromID(PRInt32 aID, PRUnichar** aResult) = 0;
  NS_IMETHOD GetStringFromName(const PRUnichar* aName, PRUnichar** aResult) = 0;
  NS_IMETHOD FormatStringFromID(PRInt32 aID, const PRUnichar** aParams, PRUint32 aLength,
                                PRUnichar** aResult) = 0;
  NS_IMETHOD FormatStringFromName(const PRUnichar* aName, const PRUnichar** aParams, PRUint32 aLength,
                                  PRUnichar** aResult) = 0;
  // nsIPropertyElement items in file order.
  NS_IMETHOD GetSimpleEnumeration(nsISimpleEnumerator** aElements) = 0;
};

class nsIStringBundleService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTRINGBUNDLESERVICE_IID)

  // Opens the file behind aURLSpec (chrome:, file: or any URL the IO
  // service can open) and reads it whole; its failure (a missing file:
  // NS_ERROR_FILE_NOT_FOUND) is returned. Bundles are shared by URL until
  // FlushBundles.
  NS_IMETHOD CreateBundle(const char* aURLSpec, nsIStringBundle** aResult) = 0;
  // Forgets the shared bundles; bundles already handed out keep their texts.
  NS_IMETHOD FlushBundles() = 0;
};

#define NS_DECL_NSISTRINGBUNDLE                                                                    \
  NS_IMETHOD GetStringFromID(PRInt32 aID, PRUnichar** aResult) override;                           \
  NS_IMETHOD GetStringFromName(const PRUnichar* aName, PRUnichar** aResult) override;              \
  NS_IMETHOD FormatStringFromID(PRInt32 aID, const PRUnichar** aParams, PRUint32 aLength,          \
                                PRUnichar** aResult) override;                                     \
  NS_IMETHOD FormatStringFromName(const PRUnichar* aName, const PRUnichar** aParams, PRUint32 aLength, \
                                  PRUnichar** aResult) override;                                   \
  NS_IMETHOD GetSimpleEnumeration(nsISimpleEnumerator** aElements) override;

#define NS_DECL_NSISTRINGBUNDLESERVICE                                              \
  NS_IMETHOD CreateBundle(const char* aURLSpec, nsIStringBundle** aResult) override; \
  NS_IMETHOD FlushBundles() override;

#endif  // OV_PLATFORM_NSISTRINGBUNDLE_H_
