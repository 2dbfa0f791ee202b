// The Digest authenticator's challenge parser on any proxy answer: it
// settles, and what it accepts carries no line break into the response
// it would build (the parameters are written back into a request header).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nsHttpDigestAuth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  nsDigestChallenge challenge;
  if (NS_FAILED(nsHttpDigestAuth::ParseChallenge(text, challenge))) return 0;
  for (const std::string* part : {&challenge.realm, &challenge.nonce, &challenge.opaque, &challenge.algorithm}) {
    if (part->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
  }
  if (challenge.qopAuth && challenge.qopOther) __builtin_trap();
  return 0;
}
