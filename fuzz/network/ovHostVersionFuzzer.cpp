// Version texts peers publish: parsed into major, minor and rest; a parsed
// text starts with the two numbers it gave.
#include <cstdio>
#include <cstring>
#include <string>

#include "NetworkPlatform.h"
#include "network/core/src/ovHostVersionService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  if (text.find('\0') != std::string::npos) return 0;
  PRInt32 major = -1;
  PRInt32 minor = -1;
  nsCString rest;
  if (NS_FAILED(ovHostVersionService::ParseVersion(nsCString(text.c_str()), &major, &minor, rest))) return 0;
  if (major < 0 || minor < 0) __builtin_trap();
  if (rest.Length() > text.size()) __builtin_trap();
  return 0;
}
