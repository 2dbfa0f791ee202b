// The holder's side of the data request without a network: a server
// channel that records the answer the publish service sets up (status,
// reason, headers, the body read whole when it is sent) and names the
// requesting peer; an upload listener that records what it is told.
#ifndef OV_TESTS_PROTOCOL_SRC_HTTPTESTSUPPORT_H_
#define OV_TESTS_PROTOCOL_SRC_HTTPTESTSUPPORT_H_

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "ovIHttpServerChannel.h"
#include "ovIPeerIdentification.h"
#include "ovIResourceUploadManager.h"

namespace httptest {

class PeerIdentity final : public ovIPeerIdentification {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPEERIDENTIFICATION
  explicit PeerIdentity(std::string aName) : mName(std::move(aName)) {}
  std::string mName;

 private:
  ~PeerIdentity() = default;
};

class ServerChannel final : public ovIHttpServerChannel {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVERCHANNEL
  ServerChannel(std::string aPeer, std::vector<std::pair<std::string, std::string>> aHeaders)
      : mPeer(new PeerIdentity(std::move(aPeer))), mRequestHeaders(std::move(aHeaders)) {}

  // What a close of the connection tells the listener.
  void CloseConnection();
  std::string Header(const std::string& aName) const;
  bool HasHeader(const std::string& aName) const;

  nsCOMPtr<ovIPeerIdentification> mPeer;
  std::vector<std::pair<std::string, std::string>> mRequestHeaders;
  PRInt32 mStatus = 0;
  std::string mStatusText;
  std::map<std::string, std::string> mResponseHeaders;
  PRInt64 mContentLength = -2;
  std::string mBody;
  int mSent = 0;
  nsCOMPtr<nsIInputStream> mStream;
  nsCOMPtr<ovIHttpServerChannelCloseListener> mCloseListener;

 private:
  ~ServerChannel() = default;
};

class UploadRecorder final : public ovIResourceUploadListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEUPLOADLISTENER
  std::vector<std::string> Events();
  PRUint64 LastProgress();

 private:
  ~UploadRecorder() = default;
  std::mutex mLock;
  std::vector<std::string> mEvents;
  PRUint64 mLastProgress = 0;
};

// Base64 of the MD5 of aBytes, as openssl and base64 compute it.
std::string OpensslMD5(const std::string& aBytes);

}  // namespace httptest

#endif  // OV_TESTS_PROTOCOL_SRC_HTTPTESTSUPPORT_H_
