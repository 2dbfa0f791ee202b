// Input File Stream Multiplexor (see ovIInputFileStreamMultiplexor.h).
#ifndef OV_FILE_SRC_OVINPUTFILESTREAMMULTIPLEXOR_H_
#define OV_FILE_SRC_OVINPUTFILESTREAMMULTIPLEXOR_H_

#include "nsISeekableStream.h"
#include "ovFileStreamMultiplexorParts.h"
#include "ovIInputFileStreamMultiplexor.h"

// Reads streams, each added with its length, as one stream that can seek. The part list it holds
// does the work, and the private destructor leaves deletion to the reference count.
class ovInputFileStreamMultiplexor final : public ovIInputFileStreamMultiplexor, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM
  OV_DECL_OVIINPUTFILESTREAMMULTIPLEXOR

  ovInputFileStreamMultiplexor() = default;

 private:
  ~ovInputFileStreamMultiplexor() = default;

  ovFileStreamMultiplexorParts mParts;
};

#endif  // OV_FILE_SRC_OVINPUTFILESTREAMMULTIPLEXOR_H_
