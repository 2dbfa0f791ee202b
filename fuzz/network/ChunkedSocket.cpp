/*
 * Plays a peer's bytes from memory as a socket, one chunk at a time, so that a reader meets chosen
 * packet boundaries. Reading moves an offset within the current chunk but never steps to the next
 * one; until that index moves, a drained chunk reads as would-block. Writes are accepted and
 * dropped, and a poll request merely stores the listener.
 */
#include "ChunkedSocket.h"

#include <algorithm>
#include <cstring>

#include "ovIPeerIdentification.h"

namespace fuzznet {

NS_IMPL_ISUPPORTS(ChunkedSocket, ovISocketWrapper)

NS_IMETHODIMP ChunkedSocket::Close() {
  mClosed = true;
  mListener = nullptr;
  return NS_OK;
}
// A read never crosses a chunk's end. With a 5-byte chunk and aCount 3, calls give 3 bytes, then
// 2, then would-block. An empty chunk blocks at once.
NS_IMETHODIMP ChunkedSocket::Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  *aRead = 0;
  // Success with zero bytes means end of stream, unlike the would-block error below.
  if (mNext >= mChunks.size()) return NS_OK;  // the peer closed
  const std::string& chunk = mChunks[mNext];
  if (mOffset >= chunk.size()) return NS_BASE_STREAM_WOULD_BLOCK;
  PRUint32 n = PRUint32(std::min<size_t>(aCount, chunk.size() - mOffset));
  memcpy(aBuffer, chunk.data() + mOffset, n);
  mOffset += n;
  *aRead = n;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::Peek(char*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
// The full count is always reported, so callers never meet a partial or blocked write.
NS_IMETHODIMP ChunkedSocket::Write(const char*, PRUint32 aCount, PRUint32* aWritten) {
  *aWritten = aCount;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::Available(PRUint32* aCount) {
  *aCount = mNext < mChunks.size() ? PRUint32(mChunks[mNext].size() - mOffset) : 0;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::RequestPoll(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite) {
  // Asking for neither direction cancels the wait. Which direction was wanted is not kept.
  mListener = (aRead || aWrite) ? aListener : nullptr;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::SetSecurity(PRUint32, nsISupports*, const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetSecurityLevel(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetPeerIdentification(ovIPeerIdentification**) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ChunkedSocket::GetPeerAddr(PRNetAddr*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ChunkedSocket::GetSelfAddr(PRNetAddr*) { return NS_ERROR_NOT_AVAILABLE; }
// The string getters succeed and leave the caller's string as it was.
NS_IMETHODIMP ChunkedSocket::GetConnectionFashion(nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::SetConnectionFashion(const nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::GetRelayHostname(nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::SetRelayHostname(const nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::Init(PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::InitWithLayer(PRFileDesc*, PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::SetSSL(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetFileDesc(PRFileDesc**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetOverlayFileDesc(PRFileDesc**) { return NS_ERROR_NOT_IMPLEMENTED; }

}  // namespace fuzznet
