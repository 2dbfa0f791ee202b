// The engine's short byte string (see ovIBTBinaryData.h). Exactly one
// initialiser runs, right after construction and before the object is
// shared; a second one fails with OV_ERROR_BT_BAD_DATA and keeps the first
// value. A failed initialiser leaves the object unusable: release it.
#ifndef OV_BITTORRENT_SRC_OVBTBINARYDATA_H_
#define OV_BITTORRENT_SRC_OVBTBINARYDATA_H_

#include "ovIBTBinaryData.h"

class ovBTBinaryData final : public ovIBTBinaryData {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTBINARYDATA

  ovBTBinaryData() = default;

  nsresult InitWithData(const PRUint8* aData, PRUint32 aLength);
  nsresult InitWithStorageStream(nsIStorageStream* aBinary);
  // Two digits per byte, either case; an odd length or another character
  // is NS_ERROR_INVALID_ARG.
  nsresult InitWithHexString(const nsACString& aHex);

  // A new value holding a copy of the bytes, or null with the failure.
  static nsresult Create(const PRUint8* aData, PRUint32 aLength, ovIBTBinaryData** aResult);

  // The bytes in place, for the engine's own reads (null before Init).
  const PRUint8* Data() const { return mData; }
  PRUint32 Length() const { return mDataLen; }

 private:
  ~ovBTBinaryData();
  nsresult Allocate(PRUint32 aLength);
  void AppendHex(nsACString& aOut) const;

  PRUint8* mData = nullptr;
  PRUint32 mDataLen = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTBINARYDATA_H_
