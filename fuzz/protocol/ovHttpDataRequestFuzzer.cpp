// The holder's reading of a data request as any peer may send it: the
// input's first 8 bytes give the file's length, the rest is split at the
// first newline into the "Range" and "OV-data-valid" values (no newline:
// no "Range"). Whatever arrives, a served window lies inside the file and
// holds at least one byte, and a refused one answers one of the two
// refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "protocol/src/ovHttpDataRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 8) return 0;
  PRUint64 fileLength = 0;
  memcpy(&fileLength, aData, 8);
  const std::string_view rest(reinterpret_cast<const char*>(aData + 8), aSize - 8);
  const size_t newline = rest.find('\n');
  const std::string_view range = rest.substr(0, newline);
  const std::string_view valid = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  PRUint64 first = 0, length = 0;
  const nsresult rv =
      ovHttpDataRange::RequestWindow(newline == std::string_view::npos ? nullptr : &range, fileLength, first, length);
  if (NS_SUCCEEDED(rv)) {
    if (length == 0 || first >= fileLength || length > fileLength - first) abort();
  } else if (rv != NS_ERROR_UNEXPECTED && rv != NS_ERROR_NOT_AVAILABLE) {
    abort();
  }
  PRUint64 position = 0;
  if (ovHttpDataRange::ParseNumber(valid, position) && valid.empty()) abort();
  return 0;
}
