// One block of a torrent: piece index, offset in the piece, length. Set
// once by Init and never changed; two requests are equal when all three
// values are. The getters and Equals answer NS_ERROR_NOT_INITIALIZED before
// Init, a second Init NS_ERROR_ALREADY_INITIALIZED (the first values stay).
//
// No lock: a request is used on its connection's thread, or handed to it
// whole once made.
#ifndef OV_INCLUDE_OVIBTDATAREQUEST_H_
#define OV_INCLUDE_OVIBTDATAREQUEST_H_

#include "nsISupports.h"

#define OV_IBTDATAREQUEST_IID \
  { 0x4f1c2a77, 0x0b9e, 0x4d3a, { 0x9c, 0x51, 0x7e, 0x20, 0x6b, 0x3d, 0xa1, 0x58 } }

class ovIBTDataRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTDATAREQUEST_IID)

  NS_IMETHOD GetIndex(PRUint32* aIndex) = 0;
  NS_IMETHOD GetOffset(PRUint32* aOffset) = 0;
  NS_IMETHOD GetLength(PRUint32* aLength) = 0;
  NS_IMETHOD Init(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength) = 0;
  NS_IMETHOD Equals(ovIBTDataRequest* aDataRequest, PRBool* _retval) = 0;
};

#define OV_DECL_OVIBTDATAREQUEST                                                 \
  NS_IMETHOD GetIndex(PRUint32* aIndex) override;                                \
  NS_IMETHOD GetOffset(PRUint32* aOffset) override;                              \
  NS_IMETHOD GetLength(PRUint32* aLength) override;                              \
  NS_IMETHOD Init(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength) override; \
  NS_IMETHOD Equals(ovIBTDataRequest* aDataRequest, PRBool* _retval) override;

#endif  // OV_INCLUDE_OVIBTDATAREQUEST_H_
