// Reads a local file, component "@mozilla.org/network/file-input-stream;1";
// also nsISeekableStream and nsILineInputStream.
//
// Init(file, ioFlags, perm, behaviorFlags) opens the file with the NSPR
// open flags (PR_RDONLY ... PR_EXCL of <prio.h>); -1 for ioFlags is
// PR_RDONLY, -1 for perm is 0 and for behaviorFlags none. Failures are the
// file errors (NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_ACCESS_DENIED,
// NS_ERROR_FILE_IS_DIRECTORY ...).
//   DELETE_ON_CLOSE: the file is removed when the stream closes.
//   CLOSE_ON_EOF: the stream closes itself when a read reaches the end.
//   REOPEN_ON_REWIND: a seek to the start of a closed stream reopens it.
//   DEFER_OPEN: Init only records the file; it is opened by the first
//     operation, which reports an open failure (so a missing file can fail
//     asynchronously, inside whoever reads the stream).
// Reads are blocking (IsNonBlocking is false); ReadSegments is not
// implemented. SetEOF answers NS_ERROR_NOT_IMPLEMENTED on an input stream.
#ifndef OV_PLATFORM_NSIFILEINPUTSTREAM_H_
#define OV_PLATFORM_NSIFILEINPUTSTREAM_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prio.h>

#include "nsIInputStream.h"

class nsIFile;

#define NS_IFILEINPUTSTREAM_IID \
  { 0x2f43b64d, 0x4b4e, 0x4e02, { 0xb1, 0xae, 0x09, 0xf6, 0x73, 0xef, 0x0d, 0xb3 } }

#define NS_LOCALFILEINPUTSTREAM_CONTRACTID "@mozilla.org/network/file-input-stream;1"
#define NS_LOCALFILEINPUTSTREAM_CID \
  { 0x69650b80, 0xcb1d, 0x4c53, { 0x8e, 0x64, 0xaf, 0x33, 0xe2, 0x1f, 0x39, 0xd7 } }

class nsIFileInputStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEINPUTSTREAM_IID)

  enum : PRInt32 { DELETE_ON_CLOSE = 1 << 1, CLOSE_ON_EOF = 1 << 2, REOPEN_ON_REWIND = 1 << 3,
                   DEFER_OPEN = 1 << 4 };

  NS_IMETHOD Init(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, PRInt32 aBehaviorFlags) = 0;
};

#define NS_DECL_NSIFILEINPUTSTREAM \
  NS_IMETHOD Init(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, PRInt32 aBehaviorFlags) override;

// A new stream, opened with Init.
nsresult NS_NewLocalFileInputStream(nsIInputStream** aResult, nsIFile* aFile, PRInt32 aIOFlags = -1,
                                    PRInt32 aPerm = -1, PRInt32 aBehaviorFlags = 0);

#endif  // OV_PLATFORM_NSIFILEINPUTSTREAM_H_
