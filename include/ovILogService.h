// Fans a log message out to listeners, `@ovelandi/core/log-service;1`. Each
// listener is kept as an asynchronous proxy on the main thread, so a
// broadcast from any thread only posts, and listeners run on the main
// thread with copies of the arguments.
#ifndef OV_INCLUDE_OVILOGSERVICE_H_
#define OV_INCLUDE_OVILOGSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIDebugLogger.h"

#define OV_LOGSERVICE_CONTRACTID "@ovelandi/core/log-service;1"

#define OV_ILOGSERVICE_IID \
  { 0x1ef02c69, 0xcca8, 0x4fa1, { 0xb3, 0x7d, 0xdd, 0xe8, 0xa4, 0xc4, 0x54, 0x09 } }

class ovILogService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOGSERVICE_IID)

  // Passes the arguments to every listener in order; the first failure
  // ends the loop and is returned.
  NS_IMETHOD Broadcast(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) = 0;
  // A listener added twice is called twice.
  NS_IMETHOD AddListener(ovIDebugLogger* aListener) = 0;
  // Removes one entry of the listener; NS_ERROR_FAILURE when it has none.
  NS_IMETHOD RemoveListener(ovIDebugLogger* aListener) = 0;
};

#define OV_DECL_OVILOGSERVICE                                                                           \
  NS_IMETHOD Broadcast(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) override; \
  NS_IMETHOD AddListener(ovIDebugLogger* aListener) override;                                           \
  NS_IMETHOD RemoveListener(ovIDebugLogger* aListener) override;

#endif  // OV_INCLUDE_OVILOGSERVICE_H_
