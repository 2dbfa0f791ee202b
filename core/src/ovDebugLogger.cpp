#include "ovDebugLogger.h"

#include <cstdio>

#include "ovLog.h"

#define OV_LOG_MODULE "debuglogger"

NS_IMPL_ISUPPORTS(ovDebugLogger, ovIDebugLogger)

NS_IMETHODIMP ovDebugLogger::Log(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) {
  const char* prefix;
  PRUint32 type;
  switch (aKind) {
    case KIND_INFO:
      prefix = "Info: ";
      type = OV_LOG_TYPE_INFO;
      break;
    case KIND_WARNING:
      prefix = "Warning: ";
      type = OV_LOG_TYPE_WARNING;
      break;
    case KIND_ERROR:
      prefix = "Error: ";
      type = OV_LOG_TYPE_ERROR;
      break;
    default:
      return NS_ERROR_UNEXPECTED;
  }
  NS_ConvertUTF16toUTF8 message(aMessage);
  OV_LogMessage(type, OV_LOG_MODULE, aFile, aLine, nullptr, OV_LOG_FLESH, "%s", message.get());
  // The warning output of a debug build is the console: the platform's
  // check sink would only write the same line into the log a second time.
  fprintf(stderr, "WARNING: Ovelandi: %s%s, file %s, line %d\n", prefix, message.get(), aFile ? aFile : "<undefined>",
          int(aLine));
  return NS_OK;
}
