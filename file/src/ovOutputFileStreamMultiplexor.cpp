/*
 * Presents a list of output streams as one seekable stream to write to. As on the input side,
 * mParts keeps the parts and the common position; the methods here check pointers and supply the
 * write call for a single part. Flush alone walks the parts itself.
 */
#include "ovOutputFileStreamMultiplexor.h"

#define OV_LOG_MODULE "datacache"

NS_IMPL_ISUPPORTS(ovOutputFileStreamMultiplexor, ovIOutputFileStreamMultiplexor, nsIOutputStream, nsISeekableStream)

NS_IMETHODIMP ovOutputFileStreamMultiplexor::AddStream(nsISupports* aStream, PRUint64 aLength) {
  return mParts.Add(aStream, aLength);
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::Close() { return mParts.CloseAll<nsIOutputStream>(); }

NS_IMETHODIMP ovOutputFileStreamMultiplexor::Flush() {
  nsresult combined = NS_OK;
  bool failed = false;
  // The loop goes on after a failure, so one bad part does not keep the others from being flushed.
  // The codes are joined with OR: two different failures give a mixed code, which tells that
  // something failed but not what.
  for (const ovFileStreamMultiplexorParts::Part& part : mParts.Parts()) {
    nsCOMPtr<nsIOutputStream> stream = do_QueryInterface(part.mStream);
    // A part without nsIOutputStream counts as a failure and does not stop the loop.
    nsresult rv = stream ? stream->Flush() : NS_ERROR_NOT_INITIALIZED;
    failed = failed || NS_FAILED(rv);
    combined = nsresult(PRUint32(combined) | PRUint32(rv));
  }
  return failed ? combined : NS_OK;
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  if (!aBuf || !aResult) return NS_ERROR_INVALID_ARG;
  return mParts.Transfer<nsIOutputStream>(
      aCount, aResult, [aBuf](nsIOutputStream* aPart, PRUint32 aAt, PRUint32 aN, PRUint32* aMoved) {
        return aPart->Write(aBuf + aAt, aN, aMoved);
      });
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  return mParts.Seek(aWhence, aOffset, NS_ERROR_INVALID_ARG);
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::Tell(PRInt64* aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  *aResult = mParts.Position();
  return NS_OK;
}

NS_IMETHODIMP ovOutputFileStreamMultiplexor::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }
