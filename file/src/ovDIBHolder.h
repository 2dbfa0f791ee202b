// A DIB holder over bytes of its own (see ovIDIBHolder.h): what hands a
// bitmap made in memory (a clipboard picture, a decoder's output) to
// ovIImage::InitFromDIB.
#ifndef OV_FILE_SRC_OVDIBHOLDER_H_
#define OV_FILE_SRC_OVDIBHOLDER_H_

#include <vector>

#include "nsISupportsImpl.h"
#include "ovIDIBHolder.h"

class ovDIBHolder final : public ovIDIBHolder {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDIBHOLDER

  explicit ovDIBHolder(std::vector<PRUint8> aBytes) : mBytes(std::move(aBytes)) {}

 private:
  ~ovDIBHolder() = default;
  std::vector<PRUint8> mBytes;
};

#endif  // OV_FILE_SRC_OVDIBHOLDER_H_
