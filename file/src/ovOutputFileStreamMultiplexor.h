// Output File Stream Multiplexor (see ovIOutputFileStreamMultiplexor.h).
#ifndef OV_FILE_SRC_OVOUTPUTFILESTREAMMULTIPLEXOR_H_
#define OV_FILE_SRC_OVOUTPUTFILESTREAMMULTIPLEXOR_H_

#include "nsISeekableStream.h"
#include "ovFileStreamMultiplexorParts.h"
#include "ovIOutputFileStreamMultiplexor.h"

// Writes to streams, each added with its length, as to one stream that can seek. The part list it
// holds does the work, and the private destructor leaves deletion to the reference count.
class ovOutputFileStreamMultiplexor final : public ovIOutputFileStreamMultiplexor, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM
  OV_DECL_OVIOUTPUTFILESTREAMMULTIPLEXOR

  ovOutputFileStreamMultiplexor() = default;

 private:
  ~ovOutputFileStreamMultiplexor() = default;

  ovFileStreamMultiplexorParts mParts;
};

#endif  // OV_FILE_SRC_OVOUTPUTFILESTREAMMULTIPLEXOR_H_
