/*
 * Stands in for the HTTP server's side of an upload. A case fills a ServerChannel with request
 * headers and a peer, the code under test sets status, headers and a response stream on it, and
 * SendResponse reads that stream into mBody, where the case can inspect it. CloseConnection plays
 * the peer hanging up. UploadRecorder turns upload and peer events into lines of text under a
 * mutex, and OpensslMD5 gives a digest from the openssl program to compare with.
 */
#include "HttpTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/src/ovStreamUtils.h"
#include "nsString.h"

namespace httptest {

NS_IMPL_ISUPPORTS1(PeerIdentity, ovIPeerIdentification)

NS_IMETHODIMP PeerIdentity::GetPeerId(nsACString& aPeerId) {
  aPeerId.Assign(mName.c_str());
  return NS_OK;
}
NS_IMETHODIMP PeerIdentity::SetPeerId(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerIdentity::GetCertificate(ovICertificate**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerIdentity::SetCertificate(ovICertificate*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Just the name can be read from this identity; the certificate, the setters and the comparison
// answer with an error.
NS_IMETHODIMP PeerIdentity::Equals(ovIPeerIdentification*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS1(ServerChannel, ovIHttpServerChannel)

void ServerChannel::CloseConnection() {
  // forget empties the member before the call, so a listener hears of the close once: a second
  // CloseConnection finds none and does nothing. The local reference keeps the listener alive
  // while it runs, even if it sets another one.
  nsCOMPtr<ovIHttpServerChannelCloseListener> listener = mCloseListener.forget();
  if (listener) listener->OnChannelClosed(this);
}

std::string ServerChannel::Header(const std::string& aName) const {
  auto found = mResponseHeaders.find(aName);
  // A missing header and an empty one both give an empty string; HasHeader tells them apart.
  return found == mResponseHeaders.end() ? std::string() : found->second;
}

bool ServerChannel::HasHeader(const std::string& aName) const { return mResponseHeaders.count(aName) != 0; }

NS_IMETHODIMP ServerChannel::SetResponseStream(nsIInputStream* aStream, const nsACString&, PRInt64 aLength) {
  // The stream is only kept here. Its bytes are read in SendResponse, and the length is stored as
  // given, without a check against them.
  mStream = aStream;
  mContentLength = aLength;
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::GetUploadStream(nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ServerChannel::SetResponseObserver(nsIRequestObserver*) { return NS_OK; }
NS_IMETHODIMP ServerChannel::GetRequestMethod(nsACString& aMethod) {
  aMethod.Assign("GET");
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::GetRequestURI(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ServerChannel::GetSecurityInfo(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ServerChannel::GetRequestHeader(const nsACString& aName, nsACString& aValue) {
  for (const auto& header : mRequestHeaders) {
    // Request header names match in any letter case, and the first match wins. The nsCString copy
    // supplies the terminating null that strcasecmp needs.
    if (strcasecmp(header.first.c_str(), nsCString(aName).get()) == 0) {
      aValue.Assign(header.second.c_str());
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP ServerChannel::NotImplemented1() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ServerChannel::GetRequestBody(nsIInputStream** aBody) {
  *aBody = nullptr;
  // A null body with a success code means a request without one, as fits the GET that
  // GetRequestMethod reports.
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::SetCloseListener(ovIHttpServerChannelCloseListener* aListener) {
  mCloseListener = aListener;
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::SendResponse() {
  // The count goes up before the stream is read, so a response whose stream fails is counted too,
  // while mBody keeps its former content.
  ++mSent;
  if (mStream) {
    std::string body;
    // The whole body is read within this call, with a limit of 2147483648 bytes. The cast to
    // size_t matters, since shifting a 32-bit int by 31 would not give that positive value.
    nsresult rv = OV_ReadStreamToEnd(mStream, size_t(1) << 31, body);
    if (NS_FAILED(rv)) return rv;
    mBody = body;
  }
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::Close() { return NS_OK; }
NS_IMETHODIMP ServerChannel::GetPeerSecurity(nsISupports** aSecurity) {
  *aSecurity = mPeer;
  // The caller releases what it gets, so a reference is added for it; the IF form allows for a
  // channel without a peer.
  NS_IF_ADDREF(*aSecurity);
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::GetResponseStatus(PRInt32* aStatus) {
  *aStatus = mStatus;
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::SetResponseStatus(PRInt32 aStatus) {
  mStatus = aStatus;
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::GetResponseStatusText(nsACString& aText) {
  aText.Assign(mStatusText.c_str());
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::SetResponseStatusText(const nsACString& aText) {
  mStatusText = nsCString(aText).get();
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::GetRequestSucceeded(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ServerChannel::SetRequestSucceeded(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ServerChannel::GetResponseHeader(const nsACString& aName, nsACString& aValue) {
  auto found = mResponseHeaders.find(nsCString(aName).get());
  if (found == mResponseHeaders.end()) return NS_ERROR_NOT_AVAILABLE;
  aValue.Assign(found->second.c_str());
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::SetResponseHeader(const nsACString& aName, const nsACString& aValue, PRBool) {
  // A second value for the same name replaces the first, whatever the ignored last argument says.
  mResponseHeaders[nsCString(aName).get()] = nsCString(aValue).get();
  return NS_OK;
}
NS_IMETHODIMP ServerChannel::NotImplemented2() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS2(UploadRecorder, ovIUploaderPeerListener, ovIResourceUploadListener)

namespace {
// A null peer, or one that gives no name, yields an empty name, so the event is still recorded, as
// "peer-start " with nothing after the space.
std::string NameOf(ovIResourceUploaderPeer* aPeer) {
  nsCString name;
  if (aPeer) aPeer->GetCommonName(name);
  return name.get();
}
}  // namespace

NS_IMETHODIMP UploadRecorder::OnPeerStarted(ovIResourceUploader*, ovIResourceUploaderPeer* aPeer) {
  std::lock_guard<std::mutex> lock(mLock);
  // NameOf asks the peer while the lock is held, so a peer's GetCommonName must not call back into
  // this recorder.
  mEvents.push_back("peer-start " + NameOf(aPeer));
  return NS_OK;
}
NS_IMETHODIMP UploadRecorder::OnPeerProgress(ovIResourceUploader*, ovIResourceUploaderPeer* aPeer, PRUint64 aProgress,
                                             PRUint64, PRInt32 aPercent, PRInt32) {
  std::lock_guard<std::mutex> lock(mLock);
  // Progress comes before percent: a peer "bob" at 4096 bytes and 50 percent gives "peer-progress
  // bob 4096 50". The other two numbers are not recorded.
  mEvents.push_back("peer-progress " + NameOf(aPeer) + " " + std::to_string(aProgress) + " " +
                    std::to_string(aPercent));
  mLastProgress = aProgress;
  return NS_OK;
}
NS_IMETHODIMP UploadRecorder::OnPeerStopped(ovIResourceUploader*, ovIResourceUploaderPeer* aPeer) {
  std::lock_guard<std::mutex> lock(mLock);
  mEvents.push_back("peer-stop " + NameOf(aPeer));
  return NS_OK;
}
NS_IMETHODIMP UploadRecorder::OnUploadStarted(ovIResourceUploader*) {
  std::lock_guard<std::mutex> lock(mLock);
  mEvents.push_back("upload-start");
  return NS_OK;
}
NS_IMETHODIMP UploadRecorder::OnUploadProgress(ovIResourceUploader*, PRInt32 aPercent, PRInt32, PRInt32 aPeers) {
  std::lock_guard<std::mutex> lock(mLock);
  mEvents.push_back("upload-progress " + std::to_string(aPercent) + " " + std::to_string(aPeers));
  return NS_OK;
}
NS_IMETHODIMP UploadRecorder::OnUploadStopped(ovIResourceUploader*) {
  std::lock_guard<std::mutex> lock(mLock);
  mEvents.push_back("upload-stop");
  return NS_OK;
}

std::vector<std::string> UploadRecorder::Events() {
  std::lock_guard<std::mutex> lock(mLock);
  return mEvents;
}

PRUint64 UploadRecorder::LastProgress() {
  std::lock_guard<std::mutex> lock(mLock);
  return mLastProgress;
}

// The digest's 16 raw bytes come back as base64, 24 characters ending in "==". Trouble shows in
// the result as well: "mkstemp failed" without a temporary file, an empty string when the pipe
// does not open.
std::string OpensslMD5(const std::string& aBytes) {
  char path[] = "/tmp/ovmd5-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  {
    // The block ends the stream's life, which flushes and closes the file before the shell command
    // reads it.
    std::ofstream out(path, std::ios::binary);
    out.write(aBytes.data(), std::streamsize(aBytes.size()));
  }
  const std::string command = std::string("openssl dgst -md5 -binary < ") + path + " | base64";
  std::string result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) result += buffer;
    pclose(pipe);
  }
  unlink(path);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace httptest
