// The process-wide logging service, `@ovelandi/logging-service;1`. It
// filters each message by module and severity and appends one line to the
// rotating log files of its directory. Every operation but SetFileLimit and
// Init answers NS_ERROR_NOT_INITIALIZED before Init and after Close.
// Callers normally go through the exported functions of ovLog.h.
//
// A file limit below 1 (count of files kept) is taken as the default of 20:
// the file being written is never deleted to honour a limit.
#ifndef OV_INCLUDE_OVILOGGINGSERVICE_H_
#define OV_INCLUDE_OVILOGGINGSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_LOGGINGSERVICE_CONTRACTID "@ovelandi/logging-service;1"
#define OV_LOGGINGSERVICE_CID \
  { 0x5bcc83ae, 0x3d7c, 0x4eaa, { 0x96, 0xce, 0x30, 0x85, 0x49, 0xe5, 0xba, 0xa4 } }

#define OV_ILOGGINGSERVICEBASE_IID \
  { 0xd443b3e2, 0x2ad1, 0x4e5b, { 0xb6, 0xa6, 0x99, 0x99, 0x0f, 0x99, 0xba, 0x03 } }
#define OV_ILOGGINGSERVICE_IID \
  { 0xf8a22b43, 0x7231, 0x4fe2, { 0x81, 0x83, 0x06, 0x8e, 0xa6, 0x02, 0x32, 0xb5 } }

// The base the service is also known by; it adds no operations.
class ovILoggingServiceBase : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOGGINGSERVICEBASE_IID)
};

class ovILoggingService : public ovILoggingServiceBase {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOGGINGSERVICE_IID)

  // Number of files kept; deletes older ones at once (before Init it is
  // only stored).
  NS_IMETHOD SetFileLimit(PRUint32 aFileLimit) = 0;
  // On: every line of aModule is written whatever its severity.
  NS_IMETHOD Screen(const char* aModule, PRBool aOn) = 0;
  // On: IsRuntimeEnabled answers true for all, the module list is emptied,
  // and written lines are copied to the standard error output.
  NS_IMETHOD ScreenAll(PRBool aOn) = 0;
  // White space of aMessage is folded into single blanks and trimmed; then
  // Log with type 0, 1 or 2.
  NS_IMETHOD LogInfo(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                     const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) = 0;
  NS_IMETHOD LogWarning(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                        const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) = 0;
  NS_IMETHOD LogError(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                      const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) = 0;
  NS_IMETHOD GetOutputSeverity(PRUint32* aSeverity) = 0;
  NS_IMETHOD SetOutputSeverity(PRUint32 aSeverity) = 0;
  // NS_ERROR_ALREADY_INITIALIZED when open; NS_ERROR_FAILURE when no file
  // can be opened in aDirectory (the service then stays open and drops
  // lines until Close).
  NS_IMETHOD Init(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit, PRBool aSynchronous) = 0;
  // Forgets screened modules and thread names, closes the file.
  NS_IMETHOD Close() = 0;
  // Names the calling thread (the name is copied); the entry goes when the
  // thread ends or at Close.
  NS_IMETHOD NameThread(const char* aName) = 0;
  NS_IMETHOD IsRuntimeEnabled(const char* aModule, PRUint32 aSeverity, PRBool* aEnabled) = 0;
  // Writes one line when aModule is screened, aSeverity reaches the output
  // severity, or aType is 2 (error). NS_ERROR_FAILURE when the write or the
  // rotation fails.
  NS_IMETHOD Log(PRUint32 aType, PRUint32 aSeverity, const char* aModule, const void* aObject, const char* aText,
                 const char* aFile, PRInt32 aLine) = 0;
};

#define OV_DECL_OVILOGGINGSERVICE                                                                         \
  NS_IMETHOD SetFileLimit(PRUint32 aFileLimit) override;                                                  \
  NS_IMETHOD Screen(const char* aModule, PRBool aOn) override;                                            \
  NS_IMETHOD ScreenAll(PRBool aOn) override;                                                              \
  NS_IMETHOD LogInfo(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,                  \
                     const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) override;        \
  NS_IMETHOD LogWarning(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,               \
                        const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) override;     \
  NS_IMETHOD LogError(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,                 \
                      const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) override;       \
  NS_IMETHOD GetOutputSeverity(PRUint32* aSeverity) override;                                             \
  NS_IMETHOD SetOutputSeverity(PRUint32 aSeverity) override;                                              \
  NS_IMETHOD Init(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit, PRBool aSynchronous) \
      override;                                                                                           \
  NS_IMETHOD Close() override;                                                                            \
  NS_IMETHOD NameThread(const char* aName) override;                                                      \
  NS_IMETHOD IsRuntimeEnabled(const char* aModule, PRUint32 aSeverity, PRBool* aEnabled) override;        \
  NS_IMETHOD Log(PRUint32 aType, PRUint32 aSeverity, const char* aModule, const void* aObject,            \
                 const char* aText, const char* aFile, PRInt32 aLine) override;

#endif  // OV_INCLUDE_OVILOGGINGSERVICE_H_
