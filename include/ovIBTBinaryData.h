// A short byte string of the BitTorrent engine (an info hash, a piece
// hash, a peer id, a torrent's piece hashes), filled once by the concrete
// class's initialiser before it is shared and read-only after that.
//
// Every operation that hands bytes out hands out a copy: GetRawData's
// block belongs to the caller, who frees it with PR_Free. GetHexString
// writes upper case; EqualsHexString compares with that form exactly, so
// a lower-case text never matches a value holding a letter digit.
// GetEscapedString is the URL form of a tracker request. A range of
// CopyData or GetSubData reaching past the end (start plus length
// wrapping around included) is NS_ERROR_NOT_AVAILABLE.
//
// No lock: the bytes never change once set, so any thread may read.
#ifndef OV_INCLUDE_OVIBTBINARYDATA_H_
#define OV_INCLUDE_OVIBTBINARYDATA_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIStorageStream;

#define OV_IBTBINARYDATA_IID \
  { 0x63c28fc0, 0x8a43, 0x48c0, { 0x9d, 0x04, 0x1b, 0x9f, 0xc4, 0xd9, 0x53, 0xcd } }

class ovIBTBinaryData : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTBINARYDATA_IID)

  NS_IMETHOD GetSize(PRUint32* aDataSize) = 0;
  NS_IMETHOD GetHexString(nsACString& aHex) = 0;
  NS_IMETHOD GetEscapedString(nsACString& aEscaped) = 0;
  NS_IMETHOD GetRawData(PRUint8** aRawData, PRUint32* aRawDataLen) = 0;
  // aBuffer holds at least aLength bytes.
  NS_IMETHOD CopyData(PRUint32 aStart, PRUint32 aLength, PRUint8* aBuffer) = 0;
  NS_IMETHOD GetSubData(PRUint32 aStart, PRUint32 aLength, ovIBTBinaryData** aSubData) = 0;
  // A new storage stream holding the bytes, its writer closed.
  NS_IMETHOD GetStorageStream(nsIStorageStream** aStorage) = 0;
  NS_IMETHOD Equals(ovIBTBinaryData* aOther, PRBool* _retval) = 0;
  NS_IMETHOD EqualsHexString(const nsACString& aHex, PRBool* _retval) = 0;
  NS_IMETHOD EqualsRawData(const PRUint8* aRawData, PRUint32 aLength, PRBool* _retval) = 0;
  NS_IMETHOD EqualsStorageStream(nsIStorageStream* aOther, PRBool* _retval) = 0;
};

#define OV_DECL_OVIBTBINARYDATA                                                                \
  NS_IMETHOD GetSize(PRUint32* aDataSize) override;                                            \
  NS_IMETHOD GetHexString(nsACString& aHex) override;                                          \
  NS_IMETHOD GetEscapedString(nsACString& aEscaped) override;                                  \
  NS_IMETHOD GetRawData(PRUint8** aRawData, PRUint32* aRawDataLen) override;                   \
  NS_IMETHOD CopyData(PRUint32 aStart, PRUint32 aLength, PRUint8* aBuffer) override;           \
  NS_IMETHOD GetSubData(PRUint32 aStart, PRUint32 aLength, ovIBTBinaryData** aSubData) override; \
  NS_IMETHOD GetStorageStream(nsIStorageStream** aStorage) override;                           \
  NS_IMETHOD Equals(ovIBTBinaryData* aOther, PRBool* _retval) override;                        \
  NS_IMETHOD EqualsHexString(const nsACString& aHex, PRBool* _retval) override;                \
  NS_IMETHOD EqualsRawData(const PRUint8* aRawData, PRUint32 aLength, PRBool* _retval) override; \
  NS_IMETHOD EqualsStorageStream(nsIStorageStream* aOther, PRBool* _retval) override;

#endif  // OV_INCLUDE_OVIBTBINARYDATA_H_
