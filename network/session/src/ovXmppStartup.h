// Registers the XML stream at network post-init: its factory goes to the
// protocol server (recognising "<stream") and to the session service
// (which accepts the streams peers open). Network close leaves it to the
// session service's Shutdown.
#ifndef OV_NETWORK_SESSION_SRC_OVXMPPSTARTUP_H_
#define OV_NETWORK_SESSION_SRC_OVXMPPSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"

class ovXmppStartup final : public ovObserveSubscriber {
 public:
  ovXmppStartup();

 private:
  ~ovXmppStartup() override = default;
  static nsresult OnPostInit(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnClose(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult PostInit(nsISupports* aSubject);
  nsresult Close(nsISupports* aSubject);
};

#endif  // OV_NETWORK_SESSION_SRC_OVXMPPSTARTUP_H_
