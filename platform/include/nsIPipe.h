// An in-memory pipe of segments: what is written to its output end is read
// from its input end, in order, once.
//
// NS_NewPipe2(in, out, nonBlockingInput, nonBlockingOutput, segmentSize,
// segmentCount, allocator): segmentSize 0 is 4096, segmentCount 0 is 16,
// PR_UINT32_MAX no limit; the allocator must be null. The pipe holds at
// most segmentSize * segmentCount bytes. A blocking end waits (the reader
// for data or the writer's close, the writer for room or the reader's
// close); a non-blocking end answers NS_BASE_STREAM_WOULD_BLOCK instead.
// Reads and writes may be short; room comes back a whole segment at a
// time, once the reader has read all of it. Once the writer has closed, the reader
// gets what was written, then the end: 0 bytes for a normal close, else
// the close status; Available then answers NS_BASE_STREAM_CLOSED or that
// status. Once the reader has closed, writes answer its close status
// (NS_BASE_STREAM_CLOSED for a plain Close). Each end is safe to use from
// any thread; the usual shape is one reading and one writing thread.
// NS_NewPipe is the same with a size in bytes (0: 4096 * 16).
#ifndef OV_PLATFORM_NSIPIPE_H_
#define OV_PLATFORM_NSIPIPE_H_

#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"

class nsIMemory;

nsresult NS_NewPipe2(nsIAsyncInputStream** aPipeIn, nsIAsyncOutputStream** aPipeOut,
                     PRBool aNonBlockingInput = PR_FALSE, PRBool aNonBlockingOutput = PR_FALSE,
                     PRUint32 aSegmentSize = 0, PRUint32 aSegmentCount = 0,
                     nsIMemory* aSegmentAlloc = nullptr);
nsresult NS_NewPipe(nsIInputStream** aPipeIn, nsIOutputStream** aPipeOut,
                    PRUint32 aSegmentSize = 0, PRUint32 aMaxSize = 0,
                    PRBool aNonBlockingInput = PR_FALSE, PRBool aNonBlockingOutput = PR_FALSE,
                    nsIMemory* aSegmentAlloc = nullptr);

#endif  // OV_PLATFORM_NSIPIPE_H_
