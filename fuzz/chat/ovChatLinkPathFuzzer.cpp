// A command link as the handler gets it (the platform's simple URI over
// "ovelandichat:" and the input, its path): the path is taken exactly when
// it is some text without "/", one "/", then decimal digits worth at most
// 2^31-1 up to the end; the target is the text before the "/" and the
// command the number after it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NetworkPlatform.h"
#include "chat/src/ovChatCommandLinkHandler.h"
#include "nsComponentManagerUtils.h"
#include "nsIURI.h"
#include "nsNetCID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  if (aSize > 2048) return 0;
  const std::string uriText = "ovelandichat:" + std::string(reinterpret_cast<const char*>(aData), aSize);
  if (uriText.find('\0') != std::string::npos) return 0;
  nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_SIMPLEURI_CONTRACTID);
  if (!uri) __builtin_trap();
  if (NS_FAILED(uri->SetSpec(nsCString(uriText.c_str())))) return 0;
  nsCString uriPath;
  if (NS_FAILED(uri->GetPath(uriPath))) __builtin_trap();
  const std::string path(uriPath.get(), uriPath.Length());

  // The form, worked out here independently of the analyzer.
  bool wellFormed = false;
  long long number = 0;
  const size_t slash = path.find('/');
  if (slash != std::string::npos && slash + 1 < path.size()) {
    wellFormed = true;
    for (size_t i = slash + 1; i < path.size() && wellFormed; ++i) {
      const char c = path[i];
      if (c < '0' || c > '9') {
        wellFormed = false;
      } else if (number <= 2147483647LL) {
        number = number * 10 + (c - '0');
      }
    }
    if (number > 2147483647LL) wellFormed = false;
  }

  nsCString target;
  PRInt32 command = -1;
  const nsresult rv = ovChatCommandLinkHandler::ParsePath(nsCString(path.c_str()), target, &command);
  if (NS_SUCCEEDED(rv) != wellFormed) __builtin_trap();
  if (NS_SUCCEEDED(rv)) {
    if (std::string(target.get(), target.Length()) != path.substr(0, slash)) __builtin_trap();
    if (command != number) __builtin_trap();
  }
  return 0;
}
