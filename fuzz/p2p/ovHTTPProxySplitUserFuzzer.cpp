// Splitting "DOMAIN\user" names: the parts always join back into the
// name, and a domain is only ever taken from before the first backslash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "p2p/tcp/httpproxy/ovHTTPProxyService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static ovHTTPProxyService* sService = [] {
    ovHTTPProxyService* service = new ovHTTPProxyService();
    service->AddRef();
    return service;
  }();
  std::u16string name;
  for (size_t i = 0; i + 1 < aSize; i += 2) name += char16_t(aData[i] | (aData[i + 1] << 8));
  nsString user(name.c_str(), PRUint32(name.size())), domain;
  if (NS_FAILED(sService->SplitDomainUser(user, domain))) __builtin_trap();
  const std::u16string& u = user.Storage();
  const std::u16string& d = domain.Storage();
  if (d.empty()) {
    if (u != name) __builtin_trap();
  } else {
    if (d + u'\\' + u != name || d.find(u'\\') != std::u16string::npos) __builtin_trap();
  }
  return 0;
}
