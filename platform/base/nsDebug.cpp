#include "nsDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

std::atomic<nsLogSink> gSink{nullptr};

// Calls into a sink are counted in one of two slots (by the parity of the
// generation current when they started), so that NS_SetLogSink can wait until no call of
// the sink it replaced is still running - the library holding that sink may
// be unloaded next - without waiting for calls that see the new one.
std::atomic<PRUint32> gGeneration{0};
std::atomic<PRUint32> gInFlight[2] = {0, 0};
thread_local PRUint32 tHeld[2] = {0, 0};  // this thread's own calls, per slot
std::mutex gSetLock;                      // one replacement at a time

}  // namespace

nsLogSink NS_SetLogSink(nsLogSink aSink) {
  std::lock_guard<std::mutex> lock(gSetLock);
  nsLogSink previous = gSink.exchange(aSink);
  const PRUint32 slot = gGeneration.fetch_add(1) & 1;
  // Callers that counted themselves in the old slot may still hold the old
  // sink; callers from now on count in the other slot and load the new one.
  // A sink replacing itself from inside a call only waits for the others.
  while (gInFlight[slot].load() > tHeld[slot]) std::this_thread::yield();
  return previous;
}

void NS_WritePlatformLogLine(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                             const char* aText) {
  // Information lines stay out of stderr; warnings and errors must be seen.
  if (aType != 1 && aType != 2) return;
  const char* file = aFile ? aFile : "";
  if (const char* slash = strrchr(file, '/')) file = slash + 1;
  // One call, so that lines of several threads do not interleave.
  fprintf(stderr, "ovelandi %s %s: %s(%d) %s\n", aType == 2 ? "error" : "warning", aModule ? aModule : "",
          file, int(aLine), aText ? aText : "");
}

void NS_LogPlatformMessage(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                           const void* aObject, PRUint32 aSeverity, const char* aFormat, ...) {
  char text[4096];
  va_list args;
  va_start(args, aFormat);
  vsnprintf(text, sizeof(text), aFormat, args);
  va_end(args);

  // Counted in the slot of a generation that was still current after the
  // count went up: a replacement flipping it must then wait for us.
  PRUint32 slot;
  for (;;) {
    const PRUint32 generation = gGeneration.load();
    slot = generation & 1;
    gInFlight[slot].fetch_add(1);
    if (gGeneration.load() == generation) break;
    gInFlight[slot].fetch_sub(1);
  }
  ++tHeld[slot];
  nsLogSink sink = gSink.load();
  if (sink)
    sink(aType, aModule, aFile, aLine, aObject, aSeverity, text);
  else
    NS_WritePlatformLogLine(aType, aModule, aFile, aLine, text);
  --tHeld[slot];
  gInFlight[slot].fetch_sub(1);
}
