// Any text either fails to parse (leaving the id alone) or parses to an id
// whose canonical text parses back to the same id.
#include <cstdlib>
#include <string>

#include "nsID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  nsID id{};
  nsID before = id;
  if (!id.Parse(text.c_str())) {
    if (!id.Equals(before)) abort();
    return 0;
  }
  nsID again{};
  if (!again.Parse(id.ToString().c_str()) || !again.Equals(id)) abort();
  return 0;
}
