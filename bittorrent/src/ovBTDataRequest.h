// A block request (see ovIBTDataRequest.h).
#ifndef OV_BITTORRENT_SRC_OVBTDATAREQUEST_H_
#define OV_BITTORRENT_SRC_OVBTDATAREQUEST_H_

#include "ovIBTDataRequest.h"

class ovBTDataRequest final : public ovIBTDataRequest {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTDATAREQUEST

  ovBTDataRequest() = default;

  // A new initialised request, or null with the failure.
  static nsresult Create(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength, ovIBTDataRequest** aResult);

 private:
  ~ovBTDataRequest() = default;

  PRUint32 mIndex = 0;
  PRUint32 mOffset = 0;
  PRUint32 mLength = 0;
  bool mInitialized = false;
};

#endif  // OV_BITTORRENT_SRC_OVBTDATAREQUEST_H_
