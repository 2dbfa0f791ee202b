// A peer's chat body through the sanitiser: every "<" of the result opens
// a tag of the list (a with an http, https, ftp or mailto href, b, i,
// span, code, sup with "moz-" classes, br) written in the one plain form,
// every "&" starts a character reference, no ">" stands outside a tag,
// the elements nest and all close, and a second pass changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chat/src/ovChatSanitizer.h"

namespace {

bool StartsWith(const std::string& aText, size_t aAt, const char* aPrefix) {
  return aText.compare(aAt, std::char_traits<char>::length(aPrefix), aPrefix) == 0;
}

bool IsReference(const std::string& aText, size_t aAt) {
  size_t i = aAt + 1, start;
  if (i < aText.size() && aText[i] == '#') {
    ++i;
    const bool hex = i < aText.size() && (aText[i] == 'x' || aText[i] == 'X');
    if (hex) ++i;
    start = i;
    while (i < aText.size() && (isdigit((unsigned char)aText[i]) || (hex && isxdigit((unsigned char)aText[i])))) ++i;
  } else {
    start = i;
    while (i < aText.size() && isalnum((unsigned char)aText[i])) ++i;
  }
  return i > start && i < aText.size() && aText[i] == ';';
}

// Checks the tag at aAt and returns its length (0: not allowed).
size_t AllowedTag(const std::string& aText, size_t aAt, std::vector<std::string>& aOpen) {
  static const char* const kNames[] = {"a", "b", "i", "span", "code", "sup", "br"};
  size_t i = aAt + 1;
  const bool closing = i < aText.size() && aText[i] == '/';
  if (closing) ++i;
  std::string name;
  while (i < aText.size() && aText[i] >= 'a' && aText[i] <= 'z') name += aText[i++];
  bool known = false;
  for (const char* k : kNames) known |= name == k;
  if (!known) return 0;
  bool hasHref = false;
  while (i < aText.size() && aText[i] == ' ') {
    ++i;
    std::string attribute;
    while (i < aText.size() && aText[i] >= 'a' && aText[i] <= 'z') attribute += aText[i++];
    if (closing || name == "br" || !StartsWith(aText, i, "=\"")) return 0;
    i += 2;
    const size_t end = aText.find('"', i);
    if (end == std::string::npos) return 0;
    const std::string value = aText.substr(i, end - i);
    if (value.find_first_of("<>") != std::string::npos) return 0;
    if (attribute == "class") {
      if (value.rfind("moz-", 0) != 0) return 0;
    } else if (attribute == "href" && name == "a") {
      std::string lower;
      for (char c : value) lower += char(tolower((unsigned char)c));
      if (lower.rfind("http://", 0) && lower.rfind("https://", 0) && lower.rfind("ftp://", 0) &&
          lower.rfind("mailto:", 0))
        return 0;
      hasHref = true;
    } else {
      return 0;
    }
    i = end + 1;
  }
  if (i >= aText.size() || aText[i] != '>') return 0;
  if (name == "a" && !closing && !hasHref) return 0;
  if (closing) {
    if (aOpen.empty() || aOpen.back() != name) return 0;
    aOpen.pop_back();
  } else if (name != "br") {
    aOpen.push_back(name);
  }
  return i + 1 - aAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 8192) return 0;
  nsCString in(reinterpret_cast<const char*>(aData), PRUint32(aSize)), once, twice;
  ovChatSanitizer::Sanitize(in, once);
  const std::string out(once.get(), once.Length());
  std::vector<std::string> open;
  for (size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '<') {
      const size_t length = AllowedTag(out, i, open);
      if (!length) __builtin_trap();
      i += length;
      continue;
    }
    if (c == '>') __builtin_trap();
    if (c == '&' && !IsReference(out, i)) __builtin_trap();
    ++i;
  }
  if (!open.empty()) __builtin_trap();
  ovChatSanitizer::Sanitize(once, twice);
  if (!twice.Equals(once)) __builtin_trap();
  return 0;
}
