// The storage stream: segments in memory behind one mutex, one writer at a
// time, readers with positions of their own. Readers and the writer hold
// the storage; it holds neither.
#ifndef OV_PLATFORM_IO_NSSTORAGESTREAM_H_
#define OV_PLATFORM_IO_NSSTORAGESTREAM_H_

#include <memory>
#include <mutex>
#include <vector>

#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"

class nsStorageStream final : public nsIStorageStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISTORAGESTREAM

  nsStorageStream() = default;

  // For the streams it hands out. Copies up to aCount bytes from aOffset;
  // how many it copied (0 at or past the end).
  PRUint32 ReadAt(PRUint32 aOffset, char* aBuf, PRUint32 aCount);
  PRUint32 LengthNow();
  // Appends all or nothing for writer aWriter (refused once it is not the
  // current writer).
  nsresult Append(PRUint64 aWriter, const char* aBuf, PRUint32 aCount);
  // Room left under the maximum.
  PRUint32 Room();
  void WriterClosed(PRUint64 aWriter);
  bool IsCurrentWriter(PRUint64 aWriter);

 private:
  ~nsStorageStream() = default;
  void TruncateLocked(PRUint32 aLength);

  std::mutex mMutex;
  std::vector<std::unique_ptr<char[]>> mSegments;
  PRUint32 mSegmentSize = 0;
  PRUint32 mMaxSize = 0;
  PRUint32 mLength = 0;
  bool mInitialized = false;
  bool mWriteInProgress = false;
  PRUint64 mWriter = 0;  // the id of the open writer; ids are never reused
};

#endif  // OV_PLATFORM_IO_NSSTORAGESTREAM_H_
