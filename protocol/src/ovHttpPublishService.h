// The HTTP publish service, `@ovelandi/protocol/http-publish-service;1`:
// at "ovelandi-startup" it takes the "GET /?datarequest=<hex>" requests of
// the HTTP server's event sink and registers the Http data-protocol plug-in
// with the registrar. One publish protocol per requested hash, kept in a
// table under mLock (its own) while it serves.
#ifndef OV_PROTOCOL_SRC_OVHTTPPUBLISHSERVICE_H_
#define OV_PROTOCOL_SRC_OVHTTPPUBLISHSERVICE_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIHttpServerEventSink.h"

class ovHttpPublishProtocol;

class ovHttpPublishService final : public ovObserveSubscriber, public ovIHttpServerRequestHandler {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVERREQUESTHANDLER

  ovHttpPublishService();

  // The start-up step, also for tests that drive the service directly.
  nsresult OnStartup();

  // The protocols' table.
  nsresult AddProtocol(const nsACString& aKey, ovHttpPublishProtocol* aProtocol);
  void RemoveProtocol(const nsACString& aKey, ovHttpPublishProtocol* aProtocol);
  size_t ProtocolCount();

 private:
  ~ovHttpPublishService() override = default;
  static nsresult OnTopic(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);

  ovMutex mLock;
  std::map<std::string, nsCOMPtr<nsISupports>> mProtocols OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVHTTPPUBLISHSERVICE_H_
