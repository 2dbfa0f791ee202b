/*
 * Rewrites HTML into a small fixed subset in one pass from left to right. Sanitize copies text
 * through AppendEscaped up to each "<", has ParseTag read a tag there, and lets Judge decide from
 * the tag and the stack of open elements whether it is kept, dropped or shown as text. Kept tags
 * are written anew by AppendTag from their parsed parts, so the input's own spelling of a tag is
 * not copied as markup. The stack is the only parsing state carried from one tag to the next, and
 * what it still holds at the end is closed.
 */
#include "chat/src/ovChatSanitizer.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Only aText is folded, so aPrefix must already be in lower case; a capital in it would never
// match.
bool StartsWithFolded(std::string_view aText, std::string_view aPrefix) {
  if (aText.size() < aPrefix.size()) return false;
  for (size_t i = 0; i < aPrefix.size(); ++i)
    if (Lower(aText[i]) != aPrefix[i]) return false;
  return true;
}

// The length of a character reference at aText (which starts with "&"),
// 0 when there is none.
size_t ReferenceLength(std::string_view aText) {
  // Starts past the "&". In "&#x1F600;" the five hex digits end at index 8, and the ";" found
  // there makes the result 9.
  size_t i = 1;
  if (i < aText.size() && aText[i] == '#') {
    ++i;
    const bool hex = i < aText.size() && (aText[i] == 'x' || aText[i] == 'X');
    if (hex) ++i;
    // A decimal reference of eight digits stops after seven, finds a digit where the ";" must be
    // and counts as none, so its "&" is escaped.
    const size_t start = i, most = hex ? 6 : 7;
    while (i < aText.size() && i - start < most && (hex ? IsHex(aText[i]) : IsDigit(aText[i]))) ++i;
    if (i == start) return 0;
  } else {
    const size_t start = i;
    if (i >= aText.size() || !IsAlpha(aText[i])) return 0;
    while (i < aText.size() && i - start < 32 && (IsAlpha(aText[i]) || IsDigit(aText[i]))) ++i;
  }
  return i < aText.size() && aText[i] == ';' ? i + 1 : 0;
}

// Text (or an attribute value) written back: references kept, every other
// markup character escaped.
void AppendEscaped(std::string& aOut, std::string_view aText) {
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '&') {
      const size_t length = ReferenceLength(aText.substr(i));
      if (length) {
        aOut.append(aText.substr(i, length));
        // The loop's own step adds the last one. Copying a reference whole keeps text that is
        // already escaped from being escaped twice.
        i += length - 1;
      } else {
        aOut += "&amp;";
      }
    } else if (c == '<') {
      aOut += "&lt;";
    } else if (c == '>') {
      aOut += "&gt;";
    } else if (c == '"') {
      aOut += "&quot;";
    } else {
      aOut += c;
    }
  }
}

struct Attribute {
  std::string name;
  std::string value;
};

// Names are held in lower case, as Judge compares them; attribute values stay as they were in the
// input, with references not decoded.
struct Tag {
  bool closing = false;
  std::string name;
  std::vector<Attribute> attributes;
  size_t length = 0;  // of the tag's text in the input
};

// The longest tag taken as one: a longer one is text. It bounds the work
// a line of unclosed quotes costs to this much per "<".
constexpr size_t kMaxTagLength = 2048;

// A tag of plain form at aText (which starts with "<"): a name of letters,
// attributes with quoted values, an optional "/" before ">".
bool ParseTag(std::string_view aText, Tag& aTag) {
  // aTag must be fresh, because names and attributes are appended to it. After a false return it
  // may be partly filled and is not to be used.
  aText = aText.substr(0, kMaxTagLength);
  size_t i = 1;
  if (i < aText.size() && aText[i] == '/') {
    aTag.closing = true;
    ++i;
  }
  const size_t nameStart = i;
  while (i < aText.size() && IsAlpha(aText[i])) aTag.name += Lower(aText[i++]);
  if (i == nameStart || aTag.name.size() > 8) return false;
  for (;;) {
    const size_t before = i;
    while (i < aText.size() && IsSpace(aText[i])) ++i;
    if (i >= aText.size()) return false;
    if (aText[i] == '>') break;
    if (aText[i] == '/') {
      if (aTag.closing || i + 1 >= aText.size() || aText[i + 1] != '>') return false;
      ++i;
      break;
    }
    if (aTag.closing || i == before) return false;  // attributes need a space before them
    Attribute attribute;
    while (i < aText.size() && (IsAlpha(aText[i]) || aText[i] == '-')) attribute.name += Lower(aText[i++]);
    if (attribute.name.empty() || i >= aText.size() || aText[i] != '=') return false;
    ++i;
    if (i >= aText.size() || (aText[i] != '"' && aText[i] != '\'')) return false;
    const char quote = aText[i++];
    const size_t valueEnd = aText.find(quote, i);
    if (valueEnd == std::string_view::npos) return false;
    attribute.value = std::string(aText.substr(i, valueEnd - i));
    // A ">" inside quotes does not end the tag, but it makes the whole tag text.
    if (attribute.value.find_first_of("<>") != std::string::npos) return false;
    i = valueEnd + 1;
    // With two href attributes Judge would test the last, while HTML readers take the first, so a
    // repeated name refuses the tag.
    for (const Attribute& other : aTag.attributes)
      if (other.name == attribute.name) return false;
    aTag.attributes.push_back(std::move(attribute));
  }
  // i is at the ">" here: for "<br/>" it is 4, so the length is 5.
  aTag.length = i + 1;
  return true;
}

bool IsPhraseElement(const std::string& aName) {
  return aName == "b" || aName == "i" || aName == "span" || aName == "code" || aName == "sup";
}

// A class the converter writes: "moz-" then lower-case letters, digits and
// dashes.
bool IsConverterClass(const std::string& aValue) {
  if (aValue.rfind("moz-", 0) != 0 || aValue.size() > 64) return false;
  for (char c : aValue)
    if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '-')) return false;
  return true;
}

bool IsAllowedHref(const std::string& aValue) {
  return StartsWithFolded(aValue, "http://") || StartsWithFolded(aValue, "https://") ||
         StartsWithFolded(aValue, "ftp://") || StartsWithFolded(aValue, "mailto:");
}

enum class Verdict { kKeep, kDrop, kEscape };

Verdict Judge(const Tag& aTag, const std::vector<std::string>& aOpen) {
  if (aTag.closing) {
    if (aOpen.empty()) return Verdict::kEscape;
    // A parsed name has letters only, so "-a" on the stack cannot be mistaken for a real element.
    if (aOpen.back() == "-a" && aTag.name == "a") return Verdict::kDrop;
    // Only the innermost element can be closed, which keeps the output nested: "<b><i></b>"
    // becomes "<b><i>&lt;/b&gt;</i></b>".
    return aOpen.back() == aTag.name ? Verdict::kKeep : Verdict::kEscape;
  }
  // br has no content and is never put on the stack, so a "</br>" was already escaped above.
  if (aTag.name == "br") return aTag.attributes.empty() ? Verdict::kKeep : Verdict::kEscape;
  if (IsPhraseElement(aTag.name)) {
    for (const Attribute& attribute : aTag.attributes)
      if (attribute.name != "class" || !IsConverterClass(attribute.value)) return Verdict::kEscape;
    return Verdict::kKeep;
  }
  if (aTag.name != "a") return Verdict::kEscape;
  for (const std::string& open : aOpen)
    if (open == "a" || open == "-a") return Verdict::kEscape;  // no link in a link
  const Attribute* href = nullptr;
  for (const Attribute& attribute : aTag.attributes) {
    if (attribute.name == "href") {
      href = &attribute;
    } else if (attribute.name != "class" || !IsConverterClass(attribute.value)) {
      return Verdict::kEscape;
    }
  }
  if (!href) return Verdict::kEscape;
  // A peer's command link would run a command of this user's interface.
  if (StartsWithFolded(href->value, "ovelandichat:")) return Verdict::kDrop;
  // The raw value is compared: a scheme spelled with character references, or with a space before
  // it, matches no prefix and the tag becomes text.
  return IsAllowedHref(href->value) ? Verdict::kKeep : Verdict::kEscape;
}

void AppendTag(std::string& aOut, const Tag& aTag) {
  // A "/" before ">" is not written back, so "<b/>" comes out as "<b>" and counts as an open
  // element.
  aOut += '<';
  if (aTag.closing) aOut += '/';
  aOut += aTag.name;
  for (const Attribute& attribute : aTag.attributes) {
    aOut += ' ';
    aOut += attribute.name;
    aOut += "=\"";
    AppendEscaped(aOut, attribute.value);
    aOut += '"';
  }
  aOut += '>';
}

}  // namespace

void ovChatSanitizer::Sanitize(const nsACString& aHtml, nsACString& aResult) {
  const std::string_view in = aHtml.View();
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  // Open elements; "-a" for a dropped link whose end tag goes with it.
  std::vector<std::string> open;
  size_t i = 0;
  while (i < in.size()) {
    const size_t next = in.find('<', i);
    const size_t textEnd = next == std::string_view::npos ? in.size() : next;
    AppendEscaped(out, in.substr(i, textEnd - i));
    if (next == std::string_view::npos) break;
    Tag tag;
    if (!ParseTag(in.substr(next), tag)) {
      // Only the "<" is used up, since a real tag may follow closely: "a < <b>x" gives "a &lt;
      // <b>x</b>".
      out += "&lt;";
      i = next + 1;
      continue;
    }
    switch (Judge(tag, open)) {
      case Verdict::kKeep:
        AppendTag(out, tag);
        if (tag.closing) {
          open.pop_back();
        } else if (tag.name != "br") {
          open.push_back(tag.name);
        }
        break;
      case Verdict::kDrop:
        if (tag.closing) {
          open.pop_back();
        } else {
          open.push_back("-a");
        }
        break;
      case Verdict::kEscape:
        // The stack stays as it is, so a later end tag is judged against the elements that were
        // really written or dropped.
        AppendEscaped(out, in.substr(next, tag.length));
        break;
    }
    i = next + tag.length;
  }
  // A peer's line leaves nothing open for the lines after it.
  while (!open.empty()) {
    // A dropped link had no start tag written, so it gets no end tag either.
    if (open.back() != "-a") {
      out += "</";
      out += open.back();
      out += '>';
    }
    open.pop_back();
  }
  aResult.Assign(out.data(), out.size());
}
