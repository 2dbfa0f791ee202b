// Doubles of what the registrar talks to, shared by its tests and its
// fuzz target.
#ifndef OV_TESTS_OPERATOR_REGISTRAR_REGISTRARDOUBLES_H_
#define OV_TESTS_OPERATOR_REGISTRAR_REGISTRARDOUBLES_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISupportsImpl.h"
#include "ovIPacketSender.h"
#include "ovISession.h"
#include "ovIXmlPacket.h"

namespace registrartest {

// A session as the registrar sees it: what was sent on it, with each
// packet's status reported at once, and whether it was closed.
class RecordingSession final : public ovISession {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aLevel) override {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mSent.push_back(aPacket);
    }
    if (aListener) aListener->OnPacketStatus(this, aPacket, NS_OK);
    return NS_OK;
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD AddSessionListener(ovISessionListener*) override { return NS_OK; }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_OK; }
  NS_IMETHOD Close() override {
    std::lock_guard<std::mutex> lock(mLock);
    ++mCloses;
    mChanged.notify_all();
    return NS_OK;
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerId(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetKeepAlive(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetKeepAlive(PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }

  std::vector<nsCOMPtr<ovIXmlPacket>> Sent() {
    std::lock_guard<std::mutex> lock(mLock);
    return mSent;
  }
  int Closes() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCloses;
  }
  bool WaitClosed(std::chrono::seconds aLimit) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, aLimit, [this] { return mCloses > 0; });
  }

 private:
  ~RecordingSession() = default;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<nsCOMPtr<ovIXmlPacket>> mSent;
  int mCloses = 0;
};

}  // namespace registrartest

#endif  // OV_TESTS_OPERATOR_REGISTRAR_REGISTRARDOUBLES_H_
