/*
 * Writes observer notifications to a file through a hook that ovStartTrace installs and
 * ovStopTrace removes. Notifications can come from several threads, so gTraceLock guards the file
 * pointer and keeps each line whole.
 */
#include "ovHostTrace.h"

#include <prthread.h>

#include <chrono>
#include <cstdio>

#include "core/src/ovLocks.h"
#include "nsIObserverService.h"
#include "nsString.h"
#include "nsThreadUtils.h"

namespace {

ovMutex gTraceLock;
FILE* gTraceFile = nullptr;
std::chrono::steady_clock::time_point gStart;

// Tabs and line breaks in data would break the line format.
void AppendEscaped(std::string& aOut, const std::string& aText) {
  for (char c : aText) {
    // The backslash is escaped as well, so that a backslash followed by n in the data stays
    // distinct from a line feed.
    if (c == '\t') aOut += "\\t";
    else if (c == '\n') aOut += "\\n";
    else if (c == '\r') aOut += "\\r";
    else if (c == '\\') aOut += "\\\\";
    else aOut += c;
  }
}

// Topic "profile-do-change" with data "startup", 12 ms after the start on the main thread at depth
// 0, gives the fields 12, UI, profile-do-change, startup, 0. Null data leaves its field empty, so
// the number of columns stays the same.
void TraceHook(const char* aTopic, const PRUnichar* aData, PRUint32 aDepth) {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count();
  const char* thread = NS_IsMainThread() ? "UI" : PR_GetThreadName(PR_GetCurrentThread());
  std::string line = std::to_string(ms) + "\t" + (thread ? thread : "?") + "\t";
  AppendEscaped(line, aTopic ? aTopic : "");
  line += "\t";
  if (aData) AppendEscaped(line, NS_ConvertUTF16toUTF8(aData).Storage());
  line += "\t" + std::to_string(aDepth) + "\n";
  ovMutexLock lock(gTraceLock);
  if (gTraceFile) {
    fputs(line.c_str(), gTraceFile);
    // Flushed line by line, so that the trace up to a crash is in the file.
    fflush(gTraceFile);
  }
}

}  // namespace

bool ovStartTrace(const std::string& aPath) {
  ovMutexLock lock(gTraceLock);
  gTraceFile = fopen(aPath.c_str(), "w");
  if (!gTraceFile) return false;
  // Set before the hook is installed, because TraceHook reads it without taking the lock.
  gStart = std::chrono::steady_clock::now();
  NS_SetObserverTraceHook(&TraceHook);
  return true;
}

void ovStopTrace() {
  // The hook goes first, so that new notifications stop coming; one already inside TraceHook finds
  // the file either still open or null under the lock.
  NS_SetObserverTraceHook(nullptr);
  ovMutexLock lock(gTraceLock);
  if (gTraceFile) fclose(gTraceFile);
  gTraceFile = nullptr;
}
