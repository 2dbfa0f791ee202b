// Bytes kept in memory in segments, written through one output stream and
// read through any number of input streams, component
// "@mozilla.org/storagestream;1".
//
// Init(segmentSize, maxSize, allocator) sets the segment size (not 0) and
// the most bytes the storage may hold (PR_UINT32_MAX: no limit; 0 is a
// valid, always empty storage); the allocator must be null. Calling Init
// again drops the data and takes the new sizes (not while writing:
// NS_ERROR_NOT_AVAILABLE). Before Init every other operation answers
// NS_ERROR_NOT_INITIALIZED.
//
// GetOutputStream(start) hands out the one writer, positioned at start (at
// most the length; -1 is the end): the data from start on is dropped. A
// second writer while one is open is NS_ERROR_NOT_AVAILABLE; closing the
// writer ends WriteInProgress. A write that does not fit under maxSize is
// refused whole with NS_ERROR_OUT_OF_MEMORY and writes nothing, so a
// caller never holds a silently cut value.
//
// NewInputStream(start) opens a reader at start (at most the length) that
// also implements nsISeekableStream; it sees what is written after it was
// opened. SetLength can only shorten. The storage is safe to use from
// several threads.
#ifndef OV_PLATFORM_NSISTORAGESTREAM_H_
#define OV_PLATFORM_NSISTORAGESTREAM_H_

#include "nsISupports.h"

class nsIInputStream;
class nsIMemory;
class nsIOutputStream;

#define NS_ISTORAGESTREAM_IID \
  { 0x604ad9d0, 0x753e, 0x11d3, { 0x90, 0xca, 0x34, 0x27, 0x86, 0x43, 0x27, 0x8f } }

#define NS_STORAGESTREAM_CONTRACTID "@mozilla.org/storagestream;1"
#define NS_STORAGESTREAM_CID \
  { 0x3a76ce59, 0x3a7c, 0x4b85, { 0x9b, 0x63, 0x10, 0x4d, 0xa0, 0x3f, 0x73, 0x33 } }

class nsIStorageStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTORAGESTREAM_IID)

  NS_IMETHOD Init(PRUint32 aSegmentSize, PRUint32 aMaxSize, nsIMemory* aSegmentAllocator) = 0;
  NS_IMETHOD GetOutputStream(PRInt32 aStartPosition, nsIOutputStream** aResult) = 0;
  NS_IMETHOD NewInputStream(PRInt32 aStartPosition, nsIInputStream** aResult) = 0;
  NS_IMETHOD GetLength(PRUint32* aLength) = 0;
  NS_IMETHOD SetLength(PRUint32 aLength) = 0;
  NS_IMETHOD GetWriteInProgress(PRBool* aWriteInProgress) = 0;
};

#define NS_DECL_NSISTORAGESTREAM                                                          \
  NS_IMETHOD Init(PRUint32 aSegmentSize, PRUint32 aMaxSize, nsIMemory* aSegmentAllocator) \
      override;                                                                           \
  NS_IMETHOD GetOutputStream(PRInt32 aStartPosition, nsIOutputStream** aResult) override; \
  NS_IMETHOD NewInputStream(PRInt32 aStartPosition, nsIInputStream** aResult) override;   \
  NS_IMETHOD GetLength(PRUint32* aLength) override;                                       \
  NS_IMETHOD SetLength(PRUint32 aLength) override;                                        \
  NS_IMETHOD GetWriteInProgress(PRBool* aWriteInProgress) override;

// A new, initialised storage stream.
nsresult NS_NewStorageStream(PRUint32 aSegmentSize, PRUint32 aMaxSize, nsIStorageStream** aResult);

#endif  // OV_PLATFORM_NSISTORAGESTREAM_H_
