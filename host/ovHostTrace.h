// The --trace file: one tab-separated line per observer notification:
// milliseconds since start, thread name, topic, data, nesting depth.
#ifndef OV_HOST_OVHOSTTRACE_H_
#define OV_HOST_OVHOSTTRACE_H_

#include <string>

// Opens the file and starts tracing; false when the file cannot be made.
bool ovStartTrace(const std::string& aPath);
void ovStopTrace();

#endif  // OV_HOST_OVHOSTTRACE_H_
