// A module for real hosts whose publish side never answers: once the engine
// started, every "GET /?datarequest=..." reaches this handler instead of
// the publish service, which keeps the channel and sends nothing, so a peer
// downloading over HTTP waits forever. The channels go at shut-down.
#include <mutex>
#include <new>
#include <vector>

#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHttpServerChannel.h"
#include "ovIHttpServerEventSink.h"

namespace {

#define SILENT_PUBLISH_CID \
  { 0x5e1a7c30, 0x2b9d, 0x4f61, { 0xa8, 0x04, 0x3c, 0x71, 0xd2, 0x9e, 0x46, 0x0b } }
#define SILENT_PUBLISH_CONTRACTID "@ovelandi/test/silent-publish;1"

class SilentHandler final : public ovIHttpServerRequestHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRequest(ovIHttpServerChannel* aChannel, const nsACString&, const nsACString&,
                       const nsACString&) override {
    std::lock_guard<std::mutex> lock(mLock);
    mHeld.push_back(aChannel);
    return NS_OK;
  }
  void Drop() {
    std::vector<nsCOMPtr<ovIHttpServerChannel>> held;
    {
      std::lock_guard<std::mutex> lock(mLock);
      held.swap(mHeld);
    }
    for (auto& channel : held)
      if (channel) channel->Close();
  }

 private:
  ~SilentHandler() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<ovIHttpServerChannel>> mHeld;
};
NS_IMPL_ISUPPORTS1(SilentHandler, ovIHttpServerRequestHandler)

class SilentPublish final : public ovObserveSubscriber {
 public:
  SilentPublish() {
    // After "ovelandi-startup", where the publish service registered: the
    // same key registered again replaces it.
    Subscribe("ovelandi-post-startup", this, &OnPostStartup);
    Subscribe("xpcom-shutdown", this, &OnShutdown);
  }

 private:
  ~SilentPublish() = default;
  static nsCOMPtr<SilentHandler>& Handler() {
    static nsCOMPtr<SilentHandler>* sHandler = new nsCOMPtr<SilentHandler>();
    return *sHandler;
  }
  static nsresult OnPostStartup(void*, nsISupports*, const char*, const PRUnichar*) {
    nsresult rv;
    nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<SilentHandler> handler = new (std::nothrow) SilentHandler();
    if (!handler) return NS_ERROR_OUT_OF_MEMORY;
    Handler() = handler;
    return sink->RegisterHandler(handler, NS_LITERAL_CSTRING("GET"), NS_LITERAL_CSTRING("datarequest"), nsCString());
  }
  static nsresult OnShutdown(void*, nsISupports*, const char*, const PRUnichar*) {
    nsCOMPtr<SilentHandler> handler;
    handler.swap(Handler());
    if (!handler) return NS_OK;
    nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID);
    if (sink) sink->UnregisterHandler(handler);
    handler->Drop();
    return NS_OK;
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(SilentPublish)

const nsModuleComponentInfo kComponents[] = {
    {"Silent Publish", SILENT_PUBLISH_CID, SILENT_PUBLISH_CONTRACTID, SilentPublishConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovSilentPublishModule, kComponents)
