#include "nsDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<nsLogSink> gSink{nullptr};
}

nsLogSink NS_SetLogSink(nsLogSink aSink) { return gSink.exchange(aSink); }

void NS_LogPlatformMessage(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                           const void* aObject, PRUint32 aSeverity, const char* aFormat, ...) {
  nsLogSink sink = gSink.load(std::memory_order_acquire);
  if (!sink) return;
  char text[4096];
  va_list args;
  va_start(args, aFormat);
  vsnprintf(text, sizeof(text), aFormat, args);
  va_end(args);
  sink(aType, aModule, aFile, aLine, aObject, aSeverity, text);
}
