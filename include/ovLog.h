// The exported logging API. Every source file of the system logs through
// these functions; they find the logging service once (by its CID) and
// forward to it. Results are PR_SUCCESS (0) or PR_FAILURE (-1), the latter
// also for "no service" and "logging not open"; callers normally ignore
// them.
//
//   #define OV_LOG_MODULE "timer"          // after the includes
//   OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "scheduled %u entries", count);
//   OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "cannot start thread %s", name);
//
// The macros pass __FILE__, __LINE__ and the object: inside a class that
// declares NS_DECL_ISUPPORTS that is `this`, elsewhere null (the same rule
// as the failure lines of NS_ENSURE_TRUE / NS_ENSURE_SUCCESS).
#ifndef OV_INCLUDE_OVLOG_H_
#define OV_INCLUDE_OVLOG_H_

#include "nsDebug.h"
#include "nscore.h"

// Message types: the prefix between the bars of the line.
#define OV_LOG_TYPE_INFO 0u     // no prefix
#define OV_LOG_TYPE_WARNING 1u  // "@WARN: "
#define OV_LOG_TYPE_ERROR 2u    // "@ERROR: "; always written, whatever the severity
#define OV_LOG_TYPE_LINK 100u   // joint/split/dispose records

// Severities, higher is more important; lines below the output severity
// are dropped unless their module is screened on.
#define OV_LOG_MARROW 0u
#define OV_LOG_BONE 1u
#define OV_LOG_FLESH 2u
#define OV_LOG_SKIN 3u

extern "C" {

// Opens logging into aDirectory (rotating files of aFileSizeLimit bytes,
// at most aFileLimit of them kept).
NS_EXPORT PRStatus OV_LogInit(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit);
NS_EXPORT PRStatus OV_LogSetOutputSeverity(PRUint32 aSeverity);
// Number of files kept; older ones are deleted at once.
NS_EXPORT PRStatus OV_LogSetFileLimit(PRUint32 aFileLimit);
NS_EXPORT PRStatus OV_LogClose();
// Writes every line of aModule, whatever its severity (aOn != 0), or stops.
NS_EXPORT PRStatus OV_LogScreen(int aOn, const char* aModule);
NS_EXPORT PRStatus OV_LogScreenAll(int aOn);
// Names the calling thread in its later lines; the name is copied.
NS_EXPORT PRStatus OV_LogNameThread(const char* aName);
NS_EXPORT PRStatus OV_LogMessage(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                                const void* aObject, PRUint32 aSeverity, const char* aFormat, ...)
    __attribute__((format(printf, 7, 8)));
// Link records: "@JOINT: name=link", "@SPLIT: name=link", "@DISPOSE".
NS_EXPORT PRStatus OV_LogJoint(const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                              const void* aLink, PRUint32 aSeverity, const char* aName);
NS_EXPORT PRStatus OV_LogSplit(const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                              const void* aLink, PRUint32 aSeverity, const char* aName);
NS_EXPORT PRStatus OV_LogDisposeLink(const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                                    PRUint32 aSeverity);
// 1 when a line of aModule at aSeverity would be written, 0 when not (also
// before logging is open), -1 without the service. Lets a caller skip
// building an expensive message.
NS_EXPORT PRInt32 OV_LogIsRuntimeEnabled(const char* aModule, PRUint32 aSeverity);

}

#define OV_LOG_INFO(_module, _severity, _format, ...)                                             \
  OV_LogMessage(OV_LOG_TYPE_INFO, _module, __FILE__, __LINE__, NS_EnsureObject(), _severity, _format \
                __VA_OPT__(, ) __VA_ARGS__)
#define OV_LOG_WARNING(_module, _severity, _format, ...)                                             \
  OV_LogMessage(OV_LOG_TYPE_WARNING, _module, __FILE__, __LINE__, NS_EnsureObject(), _severity, _format \
                __VA_OPT__(, ) __VA_ARGS__)
#define OV_LOG_ERROR(_module, _severity, _format, ...)                                             \
  OV_LogMessage(OV_LOG_TYPE_ERROR, _module, __FILE__, __LINE__, NS_EnsureObject(), _severity, _format \
                __VA_OPT__(, ) __VA_ARGS__)
#define OV_LOG_JOINT(_module, _severity, _link, _name) \
  OV_LogJoint(_module, __FILE__, __LINE__, NS_EnsureObject(), _link, _severity, _name)
#define OV_LOG_SPLIT(_module, _severity, _link, _name) \
  OV_LogSplit(_module, __FILE__, __LINE__, NS_EnsureObject(), _link, _severity, _name)
#define OV_LOG_DISPOSE(_module, _severity) \
  OV_LogDisposeLink(_module, __FILE__, __LINE__, NS_EnsureObject(), _severity)
#define OV_LOG_ENABLED(_module, _severity) (OV_LogIsRuntimeEnabled(_module, _severity) == 1)

#endif  // OV_INCLUDE_OVLOG_H_
