// Checks that log and return. Every failed check writes one line through the
// platform log sink (which the module points at its logging service, else
// stderr) and returns the code it names. A source file that uses them defines
// OV_LOG_MODULE, its log module name, after its includes.
#ifndef OV_PLATFORM_NSDEBUG_H_
#define OV_PLATFORM_NSDEBUG_H_

#include "nscore.h"
#include "nsError.h"

// type: 0 information, 1 warning, 2 error. severity: 0 marrow .. 3 skin.
typedef void (*nsLogSink)(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                          const void* aObject, PRUint32 aSeverity, const char* aText);

// Installs the sink (any thread); returns the previous one. It returns only
// once no other thread is still inside the previous sink, so a library may
// unhook its sink and then be unloaded. Without a sink, warnings and errors
// go to stderr.
nsLogSink NS_SetLogSink(nsLogSink aSink);
// The stderr line of a warning or error (information lines are dropped):
// for a sink that cannot take a line, such as a log that is closed.
void NS_WritePlatformLogLine(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                             const char* aText);
void NS_LogPlatformMessage(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                           const void* aObject, PRUint32 aSeverity, const char* aFormat, ...)
    __attribute__((format(printf, 7, 8)));

// NS_EnsureObject() names the object in failure log lines: inside members of
// a class that declares NS_DECL_ISUPPORTS it is the object, elsewhere null.
inline const void* NS_EnsureObject() { return nullptr; }

// A static member function of a class that declares NS_DECL_ISUPPORTS has
// no object for its checks: it says so once, first thing in its body, and
// the local name then hides the member.
#define NS_ENSURE_NO_OBJECT \
  [[maybe_unused]] auto NS_EnsureObject = []() -> const void* { return nullptr; }

#define NS_LOG_FAILED_CHECK(_text, ...)                                                  \
  NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, NS_EnsureObject(), 3, _text, \
                        ##__VA_ARGS__)

#define NS_ENSURE_TRUE(_x, _ret)                                \
  do {                                                          \
    if (__builtin_expect(!(_x), 0)) {                           \
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", #_x);    \
      return _ret;                                              \
    }                                                           \
  } while (0)
#define NS_ENSURE_FALSE(_x, _ret) NS_ENSURE_TRUE(!(_x), _ret)

// The same check where the logged condition text is prescribed and need not
// be the expression that is tested: logs "NS_ENSURE_TRUE(<_text>) failed".
#define NS_ENSURE_TRUE_LOGGED(_x, _text, _ret)                  \
  do {                                                          \
    if (__builtin_expect(!(_x), 0)) {                           \
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", _text);  \
      return _ret;                                              \
    }                                                           \
  } while (0)

#define NS_ENSURE_SUCCESS(_res, _ret)                                                     \
  do {                                                                                    \
    nsresult __ensure_rv = (_res);                                                        \
    if (__builtin_expect(NS_FAILED(__ensure_rv), 0)) {                                    \
      NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", __ensure_rv); \
      return _ret;                                                                        \
    }                                                                                     \
  } while (0)

#define NS_ENSURE_ARG(_arg) NS_ENSURE_TRUE(_arg, NS_ERROR_INVALID_ARG)
#define NS_ENSURE_ARG_POINTER(_arg) NS_ENSURE_TRUE(_arg, NS_ERROR_INVALID_POINTER)
#define NS_ENSURE_STATE(_state) NS_ENSURE_TRUE(_state, NS_ERROR_UNEXPECTED)

#define NS_WARNING(_msg) \
  NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, NS_EnsureObject(), 2, "%s", _msg)
#define NS_ASSERTION(_cond, _msg)                                                     \
  do {                                                                                \
    if (!(_cond))                                                                     \
      NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, NS_EnsureObject(), 3, \
                            "assertion failed: %s (%s)", _msg, #_cond);               \
  } while (0)
#define NS_PRECONDITION(_cond, _msg) NS_ASSERTION(_cond, _msg)
#define NS_NOTREACHED(_msg) NS_ASSERTION(false, _msg)

#endif  // OV_PLATFORM_NSDEBUG_H_
