// An output stream that collects every byte written in memory, for
// serialising packets and XML; used by one thread at a time.
#ifndef OV_CORE_SRC_OVSTRINGOUTPUTSTREAM_H_
#define OV_CORE_SRC_OVSTRINGOUTPUTSTREAM_H_

#include "nsString.h"
#include "ovIStringOutputStream.h"

class ovStringOutputStream final : public ovIStringOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  OV_DECL_OVISTRINGOUTPUTSTREAM

  ovStringOutputStream() = default;

 private:
  ~ovStringOutputStream() = default;

  nsCString mData;
};

#endif  // OV_CORE_SRC_OVSTRINGOUTPUTSTREAM_H_
