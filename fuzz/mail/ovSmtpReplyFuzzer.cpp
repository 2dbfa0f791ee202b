// Server bytes fed to the SMTP client's reply reader in pieces whose sizes
// the input chooses: the replies it hands out are exactly those a model
// written here finds (a reply ends at the first line that is not "NNN-";
// its code is the leading number of that line), whatever the cutting, and
// it never hands out part of a reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BagsFuzzSupport.h"
#include "mail/src/ovSmtpReplyReader.h"

namespace {

struct Reply {
  bool ok;  // false: the reader must refuse it
  long code;
};

std::vector<Reply> Model(const std::string& aBytes) {
  std::vector<Reply> replies;
  size_t start = 0;
  for (size_t lf = aBytes.find('\n'); lf != std::string::npos; lf = aBytes.find('\n', start)) {
    const size_t length = lf + 1 - start;
    const bool continued = length > 4 && aBytes[start + 3] == '-';
    if (!continued) {
      size_t digits = 0;
      while (start + digits < lf && aBytes[start + digits] >= '0' && aBytes[start + digits] <= '9') ++digits;
      const bool ok = digits > 0 && digits <= 9;
      replies.push_back({ok, ok ? std::strtol(aBytes.substr(start, digits).c_str(), nullptr, 10) : 0});
      if (!ok) break;
    }
    start = lf + 1;
  }
  return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static bool sStarted = (bagsfuzz::StartPlatform(), true);
  (void)sStarted;
  if (aSize < 1 || aSize > 8192) return 0;
  const unsigned cut = 1 + aData[0] % 16;
  const std::string bytes(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  // The lexer reads text: a NUL ends its string early, as no reply holds one.
  if (bytes.find('\0') != std::string::npos) return 0;
  const std::vector<Reply> expected = Model(bytes);

  ovSmtpReplyReader reader;
  std::vector<Reply> got;
  bool refused = false;
  for (size_t at = 0; at < bytes.size() && !refused; at += cut) {
    const size_t count = std::min<size_t>(cut, bytes.size() - at);
    if (NS_FAILED(reader.Append(bytes.data() + at, PRUint32(count)))) __builtin_trap();
    for (;;) {
      bool complete = false;
      PRInt32 code = 0;
      nsCString text;
      const nsresult rv = reader.Next(&complete, &code, text);
      if (NS_FAILED(rv)) {
        got.push_back({false, 0});
        refused = true;
        break;
      }
      if (!complete) break;
      got.push_back({true, code});
    }
  }
  if (got.size() != expected.size()) __builtin_trap();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].ok != expected[i].ok || got[i].code != expected[i].code) __builtin_trap();
  return 0;
}
