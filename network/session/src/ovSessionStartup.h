// Brings the sessions up and down with the network context's topics: at
// network pre-init the session service and the namespace dispatcher go
// into the context's registry, at network close they shut down and leave
// it, and a network cut closes every session (the registrations stay).
#ifndef OV_NETWORK_SESSION_SRC_OVSESSIONSTARTUP_H_
#define OV_NETWORK_SESSION_SRC_OVSESSIONSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"

class ovSessionStartup final : public ovObserveSubscriber {
 public:
  ovSessionStartup();

 private:
  ~ovSessionStartup() override = default;
  static nsresult OnPreInit(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnClose(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnCut(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult PreInit(nsISupports* aSubject);
  nsresult Close(nsISupports* aSubject);
  nsresult Cut(nsISupports* aSubject);
};

#endif  // OV_NETWORK_SESSION_SRC_OVSESSIONSTARTUP_H_
