// An AES key with its initialisation vector, `@ovelandi/module/symetric-key;1`.
// Both travel out of band as padded standard Base64 (ExportKey, ExportIV,
// Import); the streams of ovISymetricEncryptionStream.h use them for
// AES-256-CBC. The object owns its NSS key and IV item.
//
// Import: the key text must decode to an AES key length (16, 24 or 32
// bytes), the IV text (may be empty: no IV) to 16 bytes; anything else is
// NS_ERROR_FAILURE and leaves the object as it was. GenerateIV draws from
// the secured random generator. ExportKey without a key is
// NS_ERROR_NOT_INITIALIZED, ExportIV without an IV NS_ERROR_NOT_AVAILABLE.
// GetParam hands out a new parameter item (SECITEM_FreeItem(p, PR_TRUE)),
// or null without an IV. One key and IV pair encrypts one stream: after an
// encrypting stream took them, another one refuses the object until it has
// a new IV or key (GenerateIV, Generate, Import, Adopt, SetNative).
#ifndef OV_INCLUDE_OVISYMETRICKEY_H_
#define OV_INCLUDE_OVISYMETRICKEY_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <seccomon.h>
#include <secmodt.h>

#include "nsISupports.h"
#include "nsString.h"

#define OV_SYMETRICKEY_CONTRACTID "@ovelandi/module/symetric-key;1"
#define OV_SYMETRICKEY_CID \
  { 0x9a5aa290, 0xe76a, 0x4b77, { 0xa6, 0xf7, 0x10, 0xea, 0x0a, 0xcf, 0x98, 0x95 } }

#define OV_ISYMETRICKEY_IID \
  { 0x089fbe30, 0xb5ba, 0x4e65, { 0x9f, 0x5d, 0x0a, 0x51, 0xf9, 0x27, 0xc7, 0x47 } }

class ovISymetricKey : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISYMETRICKEY_IID)

  // Takes ownership of aKey; the previous key is freed.
  NS_IMETHOD SetNative(PK11SymKey* aKey) = 0;
  // Takes aKey and keeps a copy of aIV (null: no IV).
  NS_IMETHOD Adopt(PK11SymKey* aKey, SECItem* aIV) = 0;
  NS_IMETHOD Import(const nsACString& aKeyBase64, const nsACString& aIVBase64) = 0;
  // The held key, not a new reference (may be null).
  NS_IMETHOD GetNativeKey(PK11SymKey** aKey) = 0;
  NS_IMETHOD GetParam(SECItem** aParam) = 0;
  NS_IMETHOD Generate(PRUint16 aBits, PRBool aMakeIV) = 0;
  NS_IMETHOD GenerateIV() = 0;
  NS_IMETHOD ExportKey(nsACString& aKeyBase64) = 0;
  NS_IMETHOD ExportIV(nsACString& aIVBase64) = 0;
};

#define OV_DECL_OVISYMETRICKEY                                                           \
  NS_IMETHOD SetNative(PK11SymKey* aKey) override;                                       \
  NS_IMETHOD Adopt(PK11SymKey* aKey, SECItem* aIV) override;                             \
  NS_IMETHOD Import(const nsACString& aKeyBase64, const nsACString& aIVBase64) override; \
  NS_IMETHOD GetNativeKey(PK11SymKey** aKey) override;                                   \
  NS_IMETHOD GetParam(SECItem** aParam) override;                                        \
  NS_IMETHOD Generate(PRUint16 aBits, PRBool aMakeIV) override;                          \
  NS_IMETHOD GenerateIV() override;                                                      \
  NS_IMETHOD ExportKey(nsACString& aKeyBase64) override;                                 \
  NS_IMETHOD ExportIV(nsACString& aIVBase64) override;

#endif  // OV_INCLUDE_OVISYMETRICKEY_H_
