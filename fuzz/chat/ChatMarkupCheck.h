// What a sanitised chat body may hold, for the fuzz targets that check
// it: every "<" opens a tag of the list (a with an http, https, ftp or
// mailto href, b, i, span, code, sup with "moz-" classes, br) written in
// the one plain form, every "&" starts a character reference, no ">"
// stands outside a tag, and the elements nest and all close.
#ifndef OV_FUZZ_CHAT_CHATMARKUPCHECK_H_
#define OV_FUZZ_CHAT_CHATMARKUPCHECK_H_

#include <cctype>
#include <string>
#include <vector>

namespace chatfuzz {


inline bool StartsWith(const std::string& aText, size_t aAt, const char* aPrefix) {
  return aText.compare(aAt, std::char_traits<char>::length(aPrefix), aPrefix) == 0;
}

inline bool IsReference(const std::string& aText, size_t aAt) {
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
inline size_t AllowedTag(const std::string& aText, size_t aAt, std::vector<std::string>& aOpen) {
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


// True when aOut holds only the markup above.
inline bool IsCleanMarkup(const std::string& aOut) {
  std::vector<std::string> open;
  for (size_t i = 0; i < aOut.size();) {
    const char c = aOut[i];
    if (c == '<') {
      const size_t length = AllowedTag(aOut, i, open);
      if (!length) return false;
      i += length;
      continue;
    }
    if (c == '>') return false;
    if (c == '&' && !IsReference(aOut, i)) return false;
    ++i;
  }
  return open.empty();
}

}  // namespace chatfuzz

#endif  // OV_FUZZ_CHAT_CHATMARKUPCHECK_H_
