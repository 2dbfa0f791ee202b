// Shared by the session tests: the rows of the sessions layer registered
// over the XML environment, and small recording doubles.
#ifndef OV_TESTS_NETWORK_SESSION_SRC_SESSIONTESTSUPPORT_H_
#define OV_TESTS_NETWORK_SESSION_SRC_SESSIONTESTSUPPORT_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIXmlPacket.h"

namespace sessiontest {

// The XML rows and the packet and filter rows; safe to call again.
nsresult RegisterSessionRows();

nsCOMPtr<ovIXmlPacket> NewPacket(const std::string& aNamespace, const std::string& aName);
// The packet's compact form.
std::string Wire(ovIXmlPacket* aPacket);

// A sender that keeps what it is given.
class RecordingSender final : public ovIPacketSender {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  struct Sent {
    nsCOMPtr<ovIXmlPacket> mPacket;
    PRUint32 mReliability;
    bool mHadListener;
  };
  std::vector<Sent> Taken();
  nsresult mResult = NS_OK;

 private:
  ~RecordingSender() = default;
  std::mutex mLock;
  std::vector<Sent> mSent;
};

// A receive listener that runs aAction and returns aResult.
class ScriptedListener final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  ScriptedListener(nsresult aResult, std::function<void(ovIXmlPacket*)> aAction = nullptr)
      : mResult(aResult), mAction(std::move(aAction)) {}
  int Calls();
  PRThread* LastThread();

 private:
  ~ScriptedListener() = default;
  nsresult mResult;
  std::function<void(ovIXmlPacket*)> mAction;
  std::mutex mLock;
  int mCalls = 0;
  PRThread* mThread = nullptr;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_SESSIONTESTSUPPORT_H_
