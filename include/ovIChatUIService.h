// The chat user-interface service, `@ovelandi/chat/UI-service;1`: a
// component of the user interface (the console front end implements it),
// not of this library. The chat service calls Init once when it starts;
// the command-link handler passes every followed "ovelandichat:" link's
// target and command to PropagateLinkClick.
//
// Threads: main thread only. Callers hold their own reference; the
// service keeps nothing of theirs.
#ifndef OV_INCLUDE_OVICHATUISERVICE_H_
#define OV_INCLUDE_OVICHATUISERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_CHATUISERVICE_CONTRACTID "@ovelandi/chat/UI-service;1"

#define OV_ICHATUISERVICE_IID \
  { 0x0a2540da, 0x06d7, 0x11db, { 0x84, 0xc4, 0x70, 0xc1, 0xce, 0xdc, 0xc6, 0xb5 } }

class ovIChatUIService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATUISERVICE_IID)
  NS_IMETHOD Init() = 0;
  // aTarget: the text before the link's "/"; aCommand: the number after it.
  NS_IMETHOD PropagateLinkClick(const nsACString& aTarget, PRInt32 aCommand) = 0;
};

#define OV_DECL_OVICHATUISERVICE  \
  NS_IMETHOD Init() override;     \
  NS_IMETHOD PropagateLinkClick(const nsACString& aTarget, PRInt32 aCommand) override;

#endif  // OV_INCLUDE_OVICHATUISERVICE_H_
