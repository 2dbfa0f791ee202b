// Several readers of one file, each at a position of its own,
// `@ovelandi/core/input-stream-synchronizer;1`; the reading twin of
// ovIOutputStreamSynchronizer (same root, clone, lazy open, shared lock).
// Clone(start, length) with a length other than -1 gives a bounded reader:
// it never reads past start + length, reports that end once as a read of
// 0 bytes and afterwards answers NS_BASE_STREAM_CLOSED, until a Seek.
// Tell answers without taking the lock. Any thread may call.
#ifndef OV_INCLUDE_OVIINPUTSTREAMSYNCHRONIZER_H_
#define OV_INCLUDE_OVIINPUTSTREAMSYNCHRONIZER_H_

#include "nsIInputStream.h"

class ovIFileStreamOpener;

#define OV_INPUTSTREAMSYNCHRONIZER_CONTRACTID "@ovelandi/core/input-stream-synchronizer;1"
#define OV_INPUTSTREAMSYNCHRONIZER_CID \
  { 0x78db54a4, 0xfc6c, 0x456b, { 0x99, 0x09, 0xdc, 0x31, 0x34, 0x55, 0xff, 0x10 } }

#define OV_IINPUTSTREAMSYNCHRONIZER_IID \
  { 0xc924981d, 0xeea3, 0x4c66, { 0x85, 0xd2, 0x7a, 0xe9, 0xc1, 0xfa, 0x96, 0x31 } }

class ovIInputStreamSynchronizer : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IINPUTSTREAMSYNCHRONIZER_IID)

  NS_IMETHOD Init(ovIFileStreamOpener* aStreamOpener) = 0;
  NS_IMETHOD Open() = 0;
  NS_IMETHOD Clone(PRInt64 aStart, PRInt64 aLength, ovIInputStreamSynchronizer** aClone) = 0;
  NS_IMETHOD CloseRoot() = 0;
};

#define OV_DECL_OVIINPUTSTREAMSYNCHRONIZER                                                        \
  NS_IMETHOD Init(ovIFileStreamOpener* aStreamOpener) override;                                 \
  NS_IMETHOD Open() override;                                                                   \
  NS_IMETHOD Clone(PRInt64 aStart, PRInt64 aLength, ovIInputStreamSynchronizer** aClone) override; \
  NS_IMETHOD CloseRoot() override;

#endif  // OV_INCLUDE_OVIINPUTSTREAMSYNCHRONIZER_H_
