// Any bytes as a stored resource id: the owner part is a prefix of it that
// ends before a ":" at offset 10 or later, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "database/src/ovDatabaseAutomaticUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const char* id = reinterpret_cast<const char*>(aData);
  const size_t owner = ovDatabaseOwnerIdLength(id, aSize);
  if (owner != 0 && (owner < 10 || owner >= aSize || id[owner] != ':')) abort();
  for (size_t i = 10; i < owner; ++i)
    if (id[i] == ':') abort();
  return 0;
}
