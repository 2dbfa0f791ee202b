// Several writers of one file, each at a position of its own,
// `@ovelandi/core/output-stream-synchronizer;1`. The instance made by
// contract ID becomes the root with Init(opener); Clone(position) hands out
// further writers on the same file. The file is opened through the opener
// on the first access that needs it and stays open while any synchronizer
// is counted as open (Open, or any read/write/SetEOF); Close uncounts one,
// CloseRoot closes the file at once (the next access reopens it).
//
// Every access runs under the opener's lock (shared with the input
// synchronizers of the same opener) and first seeks the file to the
// caller's own position, so interleaved writers never disturb each other.
// Seek changes only the caller's position; NS_SEEK_END needs the file open
// and seekable (else NS_ERROR_NOT_AVAILABLE). Any thread may call; a clone
// keeps the root alive. Clones are also nsISeekableStream.
#ifndef OV_INCLUDE_OVIOUTPUTSTREAMSYNCHRONIZER_H_
#define OV_INCLUDE_OVIOUTPUTSTREAMSYNCHRONIZER_H_

#include "nsIOutputStream.h"

class ovIFileStreamOpener;

#define OV_OUTPUTSTREAMSYNCHRONIZER_CONTRACTID "@ovelandi/core/output-stream-synchronizer;1"
#define OV_OUTPUTSTREAMSYNCHRONIZER_CID \
  { 0x12567c96, 0x9bab, 0x4c57, { 0xb9, 0x42, 0x93, 0xcf, 0x37, 0x7e, 0xff, 0x7d } }

#define OV_IOUTPUTSTREAMSYNCHRONIZER_IID \
  { 0x9adb2269, 0x414b, 0x402a, { 0x91, 0x4b, 0x77, 0x94, 0x27, 0xe2, 0x29, 0xf1 } }

class ovIOutputStreamSynchronizer : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOUTPUTSTREAMSYNCHRONIZER_IID)

  NS_IMETHOD Init(ovIFileStreamOpener* aStreamOpener) = 0;
  NS_IMETHOD Open() = 0;
  NS_IMETHOD Clone(PRUint64 aPosition, ovIOutputStreamSynchronizer** aClone) = 0;
  NS_IMETHOD CloseRoot() = 0;
};

#define OV_DECL_OVIOUTPUTSTREAMSYNCHRONIZER                                               \
  NS_IMETHOD Init(ovIFileStreamOpener* aStreamOpener) override;                         \
  NS_IMETHOD Open() override;                                                           \
  NS_IMETHOD Clone(PRUint64 aPosition, ovIOutputStreamSynchronizer** aClone) override;  \
  NS_IMETHOD CloseRoot() override;

#endif  // OV_INCLUDE_OVIOUTPUTSTREAMSYNCHRONIZER_H_
