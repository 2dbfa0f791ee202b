// An XML protocol factory whose every protocol is one end of a loopback
// pair: the other end is accepted by mAcceptor (another side's session
// service). The connecting end proves the asked peer's name, the accepting
// end the caller's (none when mAnonymousCaller).
#ifndef OV_TESTS_NETWORK_SESSION_SRC_LOOPBACKPROTOCOLFACTORY_H_
#define OV_TESTS_NETWORK_SESSION_SRC_LOOPBACKPROTOCOLFACTORY_H_

#include <atomic>
#include <string>

#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIXmlProtocol.h"

namespace sessiontest {

class LoopbackProtocolFactory final : public ovIXmlProtocolFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Recognize(const char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetProtocolName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSessionAcceptor(ovISessionAcceptor* aAcceptor) override;
  NS_IMETHOD CreateProtocol(ovINetworkContext*, const nsACString& aPeerID, ovIXmlProtocol** aResult) override;

  LoopbackProtocolFactory(ovtest::QueueThread* aSocketThread, const char* aCaller)
      : mSocketThread(aSocketThread), mCaller(aCaller) {}

  nsCOMPtr<ovISessionAcceptor> mAcceptor;  // the other side's service
  std::atomic<int> mCreated{0};
  bool mAcceptorSet = false;
  bool mAnonymousCaller = false;

 private:
  ~LoopbackProtocolFactory() = default;
  ovtest::QueueThread* mSocketThread;
  std::string mCaller;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_LOOPBACKPROTOCOLFACTORY_H_
