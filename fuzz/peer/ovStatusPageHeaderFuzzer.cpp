// A status page header from the operator's web server (or whoever answers
// in its place): any text gives the default or a delay of one second to
// one day, never an overflowed or zero one.
#include <cstdlib>
#include <string>

#include "nsString.h"
#include "peer/online/ovMaintenanceMonitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  const PRUint32 kDefault = 777;
  const PRUint32 ms = ovMaintenanceMonitor::HeaderMs(nsCString(text.c_str()), kDefault);
  if (ms != kDefault && (ms < 1000 || ms > 86400000 || ms % 1000 != 0)) abort();
  return 0;
}
