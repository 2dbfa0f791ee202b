/*
 * Compresses a stream as it passes through: AsyncConvertData sets up zlib and remembers the
 * listener, OnDataAvailable feeds input, and OnStopRequest drains what zlib still holds. Output
 * gathers in mBuffer and leaves through PushAvailableData, which is also what keeps next_out and
 * avail_out in step with the buffer. mStarted tells whether zlib state exists to be used or
 * released, while mListener tells whether the converter has been set up.
 */
#include "ovDeflateConverter.h"

#include <memory>
#include <new>

#include "nsIInputStream.h"
#include "nsIStringInputStream.h"

#define OV_LOG_MODULE "deflateconverter"

namespace {

// What deflate may answer on the way; anything else is a failure.
bool DeflateWent(int aResult) { return aResult == Z_OK || aResult == Z_BUF_ERROR || aResult == Z_STREAM_END; }

}  // namespace

NS_IMPL_ISUPPORTS(ovDeflateConverter, nsIStreamConverter)

ovDeflateConverter::~ovDeflateConverter() {
  // A stream dropped before OnStopRequest still holds zlib's memory; after a finished one,
  // mStarted is false and a second deflateEnd is avoided.
  if (mStarted) deflateEnd(&mZs);
}

NS_IMETHODIMP ovDeflateConverter::AsyncConvertData(const char* aFromType, const char* aToType,
                                                   nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_TRUE(!mListener, NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  mOffset = 0;
  // A zeroed z_stream leaves the allocator hooks null, which makes zlib use its own. The window
  // bits of -15 ask for a 32 KB window and, by their sign, for no header or checksum.
  mZs = z_stream{};
  // The installed zlib's own version and stream size.
  int zerr = deflateInit2(&mZs, mLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  NS_ENSURE_TRUE(zerr == Z_OK, NS_ERROR_OUT_OF_MEMORY);
  mStarted = true;
  mZs.next_out = reinterpret_cast<Bytef*>(mBuffer);
  mZs.avail_out = kBlockSize;
  // Set only once zlib is ready, so a failed initialisation leaves the converter unset and the
  // call can be repeated.
  mListener = aListener;
  mContext = aContext;
  return NS_OK;
}

// 10000 compressed bytes go out as blocks of 4095, 4095 and 1810 at offsets 0, 4095 and 8190. An
// empty buffer makes no call, which happens when the last full block already took everything.
nsresult ovDeflateConverter::PushAvailableData(nsIRequest* aRequest) {
  PRUint32 n = kBlockSize - mZs.avail_out;
  if (n == 0) return NS_OK;
  nsCOMPtr<nsIInputStream> block;
  nsresult rv = NS_NewByteInputStream(getter_AddRefs(block), mBuffer, PRInt32(n), NS_ASSIGNMENT_DEPEND);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mListener->OnDataAvailable(aRequest, mContext, block, mOffset, n);
  mOffset += n;
  // The block borrowed mBuffer, so space is reclaimed only after the listener returns; it is
  // reclaimed even when the listener failed.
  mZs.next_out = reinterpret_cast<Bytef*>(mBuffer);
  mZs.avail_out = kBlockSize;
  return rv;
}

NS_IMETHODIMP ovDeflateConverter::OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) {
  NS_ENSURE_TRUE(mListener, NS_ERROR_NOT_INITIALIZED);
  return mListener->OnStartRequest(aRequest, mContext);
}

NS_IMETHODIMP ovDeflateConverter::OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext,
                                                  nsIInputStream* aInputStream, PRUint32 aOffset, PRUint32 aCount) {
  NS_ENSURE_TRUE(mListener, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mStarted, NS_ERROR_FAILURE);
  NS_ENSURE_ARG_POINTER(aInputStream);
  std::unique_ptr<char[]> data(new (std::nothrow) char[aCount ? aCount : 1]);
  NS_ENSURE_TRUE(data, NS_ERROR_OUT_OF_MEMORY);
  // Read may deliver less than asked, so it is repeated until aCount bytes are there; a stream
  // that ends early is a failure.
  for (PRUint32 have = 0; have < aCount;) {
    PRUint32 read = 0;
    nsresult rv = aInputStream->Read(data.get() + have, aCount - have, &read);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(read > 0, NS_ERROR_FAILURE);
    have += read;
  }
  mZs.next_in = reinterpret_cast<Bytef*>(data.get());
  mZs.avail_in = aCount;
  for (;;) {
    int zerr = deflate(&mZs, Z_NO_FLUSH);
    NS_ENSURE_TRUE(DeflateWent(zerr), NS_ERROR_FAILURE);
    // A full buffer may mean that zlib has more output waiting, even with no input left, so
    // deflate is asked again after the push.
    if (mZs.avail_out == 0) {
      nsresult rv = PushAvailableData(aRequest);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    if (mZs.avail_in == 0 || zerr != Z_OK) break;
  }
  // The input buffer is freed on return and zlib must not keep pointing into it.
  mZs.next_in = nullptr;
  mZs.avail_in = 0;
  return NS_OK;
}

NS_IMETHODIMP ovDeflateConverter::OnStopRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode) {
  NS_ENSURE_TRUE(mListener, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mStarted, NS_ERROR_FAILURE);
  int zerr;
  // Z_OK from Z_FINISH means that output space ran out and another round is needed; Z_STREAM_END
  // ends the loop.
  do {
    zerr = deflate(&mZs, Z_FINISH);
    if (!DeflateWent(zerr)) {
      // Released before the check below, because that macro returns from the method.
      deflateEnd(&mZs);
      mStarted = false;
      NS_ENSURE_TRUE(DeflateWent(zerr), NS_ERROR_FAILURE);
    }
    nsresult rv = PushAvailableData(aRequest);
    NS_ENSURE_SUCCESS(rv, rv);
  } while (zerr == Z_OK);
  deflateEnd(&mZs);
  mStarted = false;
  return mListener->OnStopRequest(aRequest, mContext, aStatusCode);
}

NS_IMETHODIMP ovDeflateConverter::Convert(nsIInputStream*, const char*, const char*, nsISupports*, nsIInputStream**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
