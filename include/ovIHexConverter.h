// Lowercase hexadecimal, `@ovelandi/hex-converter;1`, also for the contents
// of a storage stream. Decode takes either case; an odd length or any
// other character answers NS_ERROR_FAILURE and hands nothing out. Decoded
// arrays are allocated with nsMemory and freed by the caller; note that
// Decode's length comes before its bytes. Stateless; any thread.
#ifndef OV_INCLUDE_OVIHEXCONVERTER_H_
#define OV_INCLUDE_OVIHEXCONVERTER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIStorageStream;

#define OV_HEXCONVERTER_CONTRACTID "@ovelandi/hex-converter;1"
#define OV_HEXCONVERTER_CID \
  { 0xb2389bbc, 0x7531, 0x4488, { 0xb5, 0xf0, 0xd4, 0xa3, 0x26, 0x21, 0xba, 0x12 } }

#define OV_IHEXCONVERTER_IID \
  { 0x34e5549e, 0xf04e, 0x485d, { 0x9e, 0x48, 0x13, 0x63, 0x6a, 0x97, 0xa2, 0x53 } }

class ovIHexConverter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHEXCONVERTER_IID)

  NS_IMETHOD Encode(const PRUint8* aBytes, PRUint32 aLength, nsACString& aText) = 0;
  NS_IMETHOD Decode(const nsACString& aText, PRUint32* aLength, PRUint8** aBytes) = 0;
  // Every byte of the storage, from its start.
  NS_IMETHOD EncodeStorage(nsIStorageStream* aStorage, nsACString& aText) = 0;
  // A new storage stream (no size limit) holding the decoded bytes.
  NS_IMETHOD DecodeToStorage(const nsACString& aText, nsIStorageStream** aStorage) = 0;
};

#define OV_DECL_OVIHEXCONVERTER                                                       \
  NS_IMETHOD Encode(const PRUint8* aBytes, PRUint32 aLength, nsACString& aText) override; \
  NS_IMETHOD Decode(const nsACString& aText, PRUint32* aLength, PRUint8** aBytes) override; \
  NS_IMETHOD EncodeStorage(nsIStorageStream* aStorage, nsACString& aText) override;    \
  NS_IMETHOD DecodeToStorage(const nsACString& aText, nsIStorageStream** aStorage) override;

#endif  // OV_INCLUDE_OVIHEXCONVERTER_H_
