// A peer's chat body through the sanitiser: every "<" of the result opens
// a tag of the list (a with an http, https, ftp or mailto href, b, i,
// span, code, sup with "moz-" classes, br) written in the one plain form,
// every "&" starts a character reference, no ">" stands outside a tag,
// the elements nest and all close, and a second pass changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ChatMarkupCheck.h"
#include "chat/src/ovChatSanitizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 8192) return 0;
  nsCString in(reinterpret_cast<const char*>(aData), PRUint32(aSize)), once, twice;
  ovChatSanitizer::Sanitize(in, once);
  if (!chatfuzz::IsCleanMarkup(std::string(once.get(), once.Length()))) __builtin_trap();
  ovChatSanitizer::Sanitize(once, twice);
  if (!twice.Equals(once)) __builtin_trap();
  return 0;
}
