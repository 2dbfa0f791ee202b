// Writes a local file, component "@mozilla.org/network/file-output-stream;1";
// also nsISeekableStream.
//
// Init(file, ioFlags, perm, behaviorFlags) opens the file with the NSPR
// open flags of <prio.h> exactly as given: PR_WRONLY | PR_CREATE_FILE
// (0x0A) writes over the start of an existing file and keeps the rest; only
// PR_TRUNCATE empties it; PR_APPEND makes every write go to the end. -1 for
// ioFlags is PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE, -1 for perm is 0664;
// behaviorFlags is unused. A new file gets perm less the process umask.
// Writes are blocking; Flush hands the bytes to the system (PR_SYNC in the
// flags makes each write durable); WriteFrom copies through a buffer;
// WriteSegments is not implemented. SetEOF cuts the file at the current
// position.
#ifndef OV_PLATFORM_NSIFILEOUTPUTSTREAM_H_
#define OV_PLATFORM_NSIFILEOUTPUTSTREAM_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prio.h>

#include "nsIOutputStream.h"

class nsIFile;

#define NS_IFILEOUTPUTSTREAM_IID \
  { 0xb4a284b3, 0x611e, 0x428c, { 0xb9, 0xc3, 0x07, 0x46, 0x82, 0x17, 0xf7, 0x7f } }

#define NS_LOCALFILEOUTPUTSTREAM_CONTRACTID "@mozilla.org/network/file-output-stream;1"
#define NS_LOCALFILEOUTPUTSTREAM_CID \
  { 0x539c860f, 0xb1a3, 0x4e2e, { 0x8a, 0x77, 0xb0, 0x8e, 0x1b, 0x6b, 0x5a, 0xaf } }

class nsIFileOutputStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEOUTPUTSTREAM_IID)

  NS_IMETHOD Init(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, PRInt32 aBehaviorFlags) = 0;
};

#define NS_DECL_NSIFILEOUTPUTSTREAM \
  NS_IMETHOD Init(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, PRInt32 aBehaviorFlags) override;

// A new stream, opened with Init.
nsresult NS_NewLocalFileOutputStream(nsIOutputStream** aResult, nsIFile* aFile, PRInt32 aIOFlags = -1,
                                     PRInt32 aPerm = -1, PRInt32 aBehaviorFlags = 0);

#endif  // OV_PLATFORM_NSIFILEOUTPUTSTREAM_H_
