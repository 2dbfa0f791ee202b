// A message from the user interface for the log, `@ovelandi/core/debug-logger;1`.
// The listeners of the log service implement the same interface.
#ifndef OV_INCLUDE_OVIDEBUGLOGGER_H_
#define OV_INCLUDE_OVIDEBUGLOGGER_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_DEBUGLOGGER_CONTRACTID "@ovelandi/core/debug-logger;1"

#define OV_IDEBUGLOGGER_IID \
  { 0xfa5e8ef7, 0xd641, 0x4ec0, { 0xb0, 0xcc, 0x18, 0xa6, 0xd1, 0x2c, 0xb0, 0xdd } }

class ovIDebugLogger : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDEBUGLOGGER_IID)

  enum : PRUint16 { KIND_INFO = 1, KIND_WARNING = 2, KIND_ERROR = 3 };

  // aKind one of the kinds above (NS_ERROR_UNEXPECTED otherwise); aMessage
  // is written literally, never read as a format.
  NS_IMETHOD Log(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) = 0;
};

#define OV_DECL_OVIDEBUGLOGGER \
  NS_IMETHOD Log(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) override;

#endif  // OV_INCLUDE_OVIDEBUGLOGGER_H_
