/*
 * Presents a list of input streams as one seekable stream. The parts and the common position live
 * in mParts, which also does the seeking and closing; the methods here check pointers and supply
 * the read call for a single part.
 */
#include "ovInputFileStreamMultiplexor.h"

#define OV_LOG_MODULE "datacache"

NS_IMPL_ISUPPORTS(ovInputFileStreamMultiplexor, ovIInputFileStreamMultiplexor, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP ovInputFileStreamMultiplexor::AddStream(nsISupports* aStream, PRUint64 aLength) {
  return mParts.Add(aStream, aLength);
}

NS_IMETHODIMP ovInputFileStreamMultiplexor::Close() { return mParts.CloseAll<nsIInputStream>(); }

NS_IMETHODIMP ovInputFileStreamMultiplexor::Available(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovInputFileStreamMultiplexor::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  if (!aBuf || !aResult) return NS_ERROR_INVALID_ARG;
  // aAt is the offset in aBuf at which the current part's bytes go, and aMoved reports how many
  // the part gave.
  return mParts.Transfer<nsIInputStream>(
      aCount, aResult, [aBuf](nsIInputStream* aPart, PRUint32 aAt, PRUint32 aN, PRUint32* aMoved) {
        return aPart->Read(aBuf + aAt, aN, aMoved);
      });
}

NS_IMETHODIMP ovInputFileStreamMultiplexor::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovInputFileStreamMultiplexor::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

// The last argument is the error code given to the shared Seek; the output side passes
// NS_ERROR_INVALID_ARG instead.
NS_IMETHODIMP ovInputFileStreamMultiplexor::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  return mParts.Seek(aWhence, aOffset, NS_ERROR_NOT_IMPLEMENTED);
}

NS_IMETHODIMP ovInputFileStreamMultiplexor::Tell(PRInt64* aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  *aResult = mParts.Position();
  return NS_OK;
}

NS_IMETHODIMP ovInputFileStreamMultiplexor::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }
