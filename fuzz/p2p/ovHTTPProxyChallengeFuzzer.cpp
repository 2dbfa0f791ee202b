// The HTTP proxy service's reading of a proxy's "Proxy-Authenticate"
// value: the scheme is the text's first word, the realm a piece of the
// text after "realm=", and neither holds a quote it should have dropped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nsCOMPtr.h"
#include "p2p/tcp/httpproxy/ovHTTPProxyService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static ovHTTPProxyService* sService = [] {
    ovHTTPProxyService* service = new ovHTTPProxyService();
    service->AddRef();
    return service;
  }();
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  // Header values reach the service as C strings.
  text = text.substr(0, text.find('\0'));
  nsCString scheme, realm;
  if (NS_FAILED(sService->ParseChallenge(nsCString(text), scheme, realm))) __builtin_trap();
  const std::string& s = scheme.Storage();
  const std::string& r = realm.Storage();
  if (text.compare(0, s.size(), s) != 0 || s.find(' ') != std::string::npos) __builtin_trap();
  if (!r.empty() && text.find(r) == std::string::npos) __builtin_trap();
  if (r.find('"') != std::string::npos) __builtin_trap();
  return 0;
}
