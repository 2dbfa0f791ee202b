// Copies an asynchronous input stream into an asynchronous output stream
// on a target's thread, whole segments at a time: a segment is read from
// the source (up to aChunkSize bytes) and written to the sink completely
// before the next one is read. Each side is waited on when it would block.
// The copy ends when the source ends (the sink is then closed with a normal
// end) or when either side fails (the other side is closed with that
// failure). aCallback, when given, is called on the target's thread with
// aClosure and the final status (NS_OK for a normal end). Both streams
// must be non-blocking and asynchronous (NS_ERROR_INVALID_ARG otherwise).
#ifndef OV_PLATFORM_NSASYNCCOPY_H_
#define OV_PLATFORM_NSASYNCCOPY_H_

#include "nsISupports.h"

class nsIEventTarget;
class nsIInputStream;
class nsIOutputStream;

typedef void (*nsAsyncCopyCallbackFun)(void* aClosure, nsresult aStatus);

nsresult NS_AsyncCopy(nsIInputStream* aSource, nsIOutputStream* aSink, nsIEventTarget* aTarget,
                      PRUint32 aChunkSize = 4096, nsAsyncCopyCallbackFun aCallback = nullptr,
                      void* aClosure = nullptr);

#endif  // OV_PLATFORM_NSASYNCCOPY_H_
