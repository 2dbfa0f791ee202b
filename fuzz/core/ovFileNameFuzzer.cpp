// Any leaf name through the file helper: the extension is what follows the
// last dot, the base what precedes it (escapes decoded, so never longer),
// and both are what the name holds when nothing needs decoding.
#include <cstdlib>
#include <string>

#include "core/src/ovFileHelper.h"
#include "nsCOMPtr.h"
#include "nsString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0 || aSize > 255) return 0;
  std::string leaf(reinterpret_cast<const char*>(aData), aSize);
  if (leaf.find('/') != std::string::npos || leaf.find('\0') != std::string::npos) return 0;
  if (leaf == "." || leaf == "..") return 0;
  nsRefPtr<ovFileHelper> helper = new ovFileHelper();
  if (NS_FAILED(helper->InitWithPath(nsCString(("/data/" + leaf).c_str())))) return 0;
  nsCString base, extension, parent;
  if (NS_FAILED(helper->GetBaseName(base)) || NS_FAILED(helper->GetExtension(extension)) ||
      NS_FAILED(helper->GetParentPath(parent)))
    abort();
  if (!parent.EqualsLiteral("/data")) abort();
  // Names that are not UTF-8 come back with replacement characters.
  if (!IsUTF8(nsCString(leaf.c_str()))) return 0;
  size_t dot = leaf.rfind('.');
  std::string rawBase = dot == std::string::npos ? leaf : leaf.substr(0, dot);
  std::string rawExtension = dot == std::string::npos ? std::string() : leaf.substr(dot + 1);
  if (extension.Storage() != rawExtension) abort();
  if (base.Length() > rawBase.size()) abort();
  if (rawBase.find('%') == std::string::npos && base.Storage() != rawBase) abort();
  return 0;
}
