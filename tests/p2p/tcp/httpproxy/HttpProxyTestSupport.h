// What the "httpproxy" tests share: a proxy (the python stand-in or a real
// one) as the user's HTTP proxy, attempts run on the network context's
// socket thread, and what the stand-in saw.
#ifndef OV_TESTS_P2P_TCP_HTTPPROXY_HTTPPROXYTESTSUPPORT_H_
#define OV_TESTS_P2P_TCP_HTTPPROXY_HTTPPROXYTESTSUPPORT_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "DirectTestSupport.h"
#include "StandinProxy.h"
#include "nsIFactory.h"
#include "nsIProxyInfo.h"
#include "ovIHostInfoService.h"
#include "ovIProxyInfoService.h"

namespace ovtest {

// Answers the HTTP proxy the test sets (none at first).
class ScriptedHttpProxy final : public ovIProxyInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROXYINFOSERVICE
  ScriptedHttpProxy() = default;
  void Set(nsIProxyInfo* aProxy);

 private:
  ~ScriptedHttpProxy() = default;
  std::mutex mMutex;
  nsCOMPtr<nsIProxyInfo> mProxy;
};

class HttpProxyFixture : public NetworkFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The user's proxy: an HTTP proxy of type aType on 127.0.0.1 (scripted),
  // or through the "network.proxy." preferences (type 1, HTTP only).
  void UseProxy(int aPort, const char* aType = "http");
  // Capability and Connect on the socket thread; false when either failed
  // (aCapable tells which).
  bool Attempt(const std::string& aTarget, MechanismListener* aListener, ovISocketConfigurator* aConfigurator,
               bool* aCapable = nullptr, const std::string& aLocal = std::string());
  // Runs aWork on the socket thread and waits for it, serving the main
  // queue meanwhile.
  void OnSocketThread(std::function<void()> aWork);
  void Answers(const std::string& aText);

  // False: the module's own proxy information service reads preferences.
  bool mScripted = true;
  size_t mMark = 0;
  nsCOMPtr<ovIHostInfoService> mHostInfo;
  nsCOMPtr<ScriptedHttpProxy> mProxies;
  nsCOMPtr<nsIFactory> mFactory;
  nsCID mCID{};
};

}  // namespace ovtest

#endif  // OV_TESTS_P2P_TCP_HTTPPROXY_HTTPPROXYTESTSUPPORT_H_
