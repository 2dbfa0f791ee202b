// The part list both file stream multiplexors walk: the logical layout,
// the transfer across part borders and the seek rule. Not a component;
// the multiplexors own one each and use it from one thread at a time.
#ifndef OV_FILE_SRC_OVFILESTREAMMULTIPLEXORPARTS_H_
#define OV_FILE_SRC_OVFILESTREAMMULTIPLEXORPARTS_H_

#include <cstdint>
#include <new>
#include <vector>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsISeekableStream.h"

class ovFileStreamMultiplexorParts {
 public:
  struct Part {
    nsCOMPtr<nsISupports> mStream;
    PRUint64 mLength;
  };

  nsresult Add(nsISupports* aStream, PRUint64 aLength) {
    if (!aStream) return NS_ERROR_INVALID_ARG;
    // Positions are signed 64-bit: a total past that could not be reached.
    if (aLength > PRUint64(INT64_MAX) - mTotal) return NS_ERROR_INVALID_ARG;
    try {
      mParts.push_back(Part{aStream, aLength});
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    mTotal += aLength;
    return NS_OK;
  }

  const std::vector<Part>& Parts() const { return mParts; }
  PRInt64 Position() const { return mPosition; }

  // Closes every part in order; the first failure is the answer.
  template <class StreamT>
  nsresult CloseAll() {
    nsresult first = NS_OK;
    for (const Part& part : mParts) {
      nsresult rv = NS_OK;
      nsCOMPtr<StreamT> stream = do_QueryInterface(part.mStream, &rv);
      if (NS_SUCCEEDED(rv)) rv = stream->Close();
      if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
    }
    return first;
  }

  // aOverTotal answers a target beyond the total; the position stays.
  nsresult Seek(PRInt32 aWhence, PRInt64 aOffset, nsresult aOverTotal) {
    PRInt64 base = 0;
    switch (aWhence) {
      case nsISeekableStream::NS_SEEK_SET:
        base = 0;
        break;
      case nsISeekableStream::NS_SEEK_CUR:
        base = mPosition;
        break;
      case nsISeekableStream::NS_SEEK_END:
        base = PRInt64(mTotal);
        break;
      default:
        return NS_ERROR_INVALID_ARG;
    }
    PRInt64 target = 0;
    if (__builtin_add_overflow(base, aOffset, &target)) return aOffset > 0 ? aOverTotal : NS_ERROR_INVALID_ARG;
    if (target < 0) return NS_ERROR_INVALID_ARG;
    if (PRUint64(target) > mTotal) return aOverTotal;
    mPosition = target;
    return NS_OK;
  }

  // Moves up to aCount bytes at the position through aMove(stream, offset
  // in buffer, n, out moved), stream by stream. StreamT is the part
  // streams' interface (nsIInputStream or nsIOutputStream).
  template <class StreamT, class MoveFn>
  nsresult Transfer(PRUint32 aCount, PRUint32* aResult, MoveFn aMove) {
    PRUint32 done = 0;
    PRUint64 start = 0;
    for (const Part& part : mParts) {
      PRUint64 end = start + part.mLength;
      PRUint64 position = PRUint64(mPosition);
      if (part.mLength == 0 || position < start || position >= end) {
        start = end;
        continue;
      }
      nsresult rv = NS_OK;
      nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(part.mStream, &rv);
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<StreamT> stream = do_QueryInterface(part.mStream, &rv);
      if (NS_FAILED(rv)) return rv;
      rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(position - start));
      if (NS_FAILED(rv)) return rv;
      PRUint64 left = end - position;
      PRUint32 n = aCount - done;
      if (left < n) n = PRUint32(left);
      PRUint32 moved = 0;
      rv = aMove(stream.get(), done, n, &moved);
      if (NS_FAILED(rv)) return rv;
      if (moved > n) return NS_ERROR_UNEXPECTED;
      mPosition += moved;
      done += moved;
      if (moved < n) {
        if (PRUint64(mPosition) == mTotal) break;
        return NS_ERROR_UNEXPECTED;  // the part is shorter than its length
      }
      if (done == aCount) break;
      start = end;
    }
    *aResult = done;
    return NS_OK;
  }

 private:
  std::vector<Part> mParts;
  PRUint64 mTotal = 0;
  PRInt64 mPosition = 0;
};

#endif  // OV_FILE_SRC_OVFILESTREAMMULTIPLEXORPARTS_H_
