// A socket whose reads hand out a peer's chunks one poll at a time; writes
// are taken whole. The fuzz targets of receiving protocols feed it chunks of
// any size; everything runs on the fuzzing thread.
#ifndef OV_FUZZ_NETWORK_CHUNKEDSOCKET_H_
#define OV_FUZZ_NETWORK_CHUNKEDSOCKET_H_

#include <cstddef>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovISocketWrapper.h"

namespace fuzznet {

class ChunkedSocket final : public ovISocketWrapper {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPER
  std::vector<std::string> mChunks;
  size_t mNext = 0;
  size_t mOffset = 0;
  nsCOMPtr<ovISocketWrapperListener> mListener;
  bool mClosed = false;

 private:
  ~ChunkedSocket() = default;
};

}  // namespace fuzznet

#endif  // OV_FUZZ_NETWORK_CHUNKEDSOCKET_H_
