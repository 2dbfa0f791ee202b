/*
 * Turns plain text or HTML fragments into HTML with links, smileys, superscripts and phrase
 * markup. ScanText makes one Scan for each piece of text; its Run goes forward and tries glyphs,
 * then phrases, then links, and otherwise copies the character. A link is noticed at a '.', ':' or
 * '@' inside it, when its beginning has already been written, so Run notes the output length at
 * each step and Rewind cuts back to it. Entities are first resolved to one character each for
 * matching, while their original spelling goes to the output. The I/O service and protocol
 * handlers are kept between conversions.
 */
#include "ovTXTToHTMLConv.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsIExternalProtocolHandler.h"
#include "nsIProtocolHandler.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "txttohtmlconv"

namespace {

using Text = ovTXTToHTMLConv::Text;

// What the character next to a pattern must be. A delimiter is neither a letter or digit nor the
// pattern's own first character, so the doubled star in "**bold" does not open a phrase.
enum Kind { kIgnore, kDelimiter, kLetter, kDigit };
// The values index kFormNames, so both must keep the same order.
enum Form { kRFC1738, kRFC2396E, kFreeText, kAbbreviated };
const char* const kFormNames[] = {"rfc1738", "rfc2396E", "freetext", "abbreviated"};

constexpr PRUint32 kModeURLs = mozITXTToHTMLConv::kURLs;
constexpr PRUint32 kModeGlyphs = mozITXTToHTMLConv::kGlyphSubstitution;
constexpr PRUint32 kModePhrases = mozITXTToHTMLConv::kStructPhrase;
constexpr PRUint32 kModeEscape = mozITXTToHTMLConv::kEscapeHTML;

bool IsAlpha(PRUnichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(PRUnichar c) { return c >= '0' && c <= '9'; }
bool IsAlnum(PRUnichar c) { return IsAlpha(c) || IsDigit(c); }
// Besides the blank these are the no-break and the ideographic space. Tabs and line breaks do not
// count here, unlike in IsWhiteSpace.
bool IsSpace(PRUnichar c) { return c == ' ' || c == 0xA0 || c == 0x3000; }
PRUnichar Fold(PRUnichar c) { return (c >= 'A' && c <= 'Z') ? PRUnichar(c + 32) : c; }

bool KindHolds(PRUnichar c, Kind aKind, char aFirst) {
  switch (aKind) {
    case kLetter:
      return IsAlpha(c);
    case kDigit:
      return IsDigit(c);
    case kDelimiter:
      return !IsAlnum(c) && c != PRUnichar(static_cast<unsigned char>(aFirst));
    default:
      return true;
  }
}

// Whether s (n characters) holds the pattern, delimited as asked. With a
// kind before, s[0] is the character before the pattern.
bool Matches(const PRUnichar* s, size_t n, const char* p, Kind aBefore, Kind aAfter) {
  size_t m = strlen(p);
  // A delimiter after the pattern may also be the end of the text, so it needs no character of its
  // own. A letter or digit does: a one-character tag with a delimiter before and a letter after
  // needs three characters, as in " *b".
  if (aBefore == kIgnore && (aAfter == kIgnore || aAfter == kDelimiter)) {
    if (m > n) return false;
  } else {
    if (m + 1 > n) return false;
    if (aBefore != kIgnore && (aAfter == kLetter || aAfter == kDigit) && m + 2 > n) return false;
  }
  size_t at = 0;
  if (aBefore != kIgnore) {
    if (!KindHolds(s[0], aBefore, p[0])) return false;
    at = 1;
  }
  if (aAfter != kIgnore) {
    // Past the end the character reads as 0, which passes as a delimiter and fails as a letter or
    // digit.
    PRUnichar after = at + m < n ? s[at + m] : 0;
    if (!KindHolds(after, aAfter, p[0])) return false;
  }
  for (size_t k = 0; k < m; ++k)
    if (Fold(s[at + k]) != Fold(PRUnichar(static_cast<unsigned char>(p[k])))) return false;
  return true;
}

void AppendAscii(Text& aOut, const char* aAscii) {
  size_t at = aOut.size(), n = strlen(aAscii);
  aOut.resize(at + n);
  for (size_t k = 0; k < n; ++k) aOut[at + k] = PRUnichar(static_cast<unsigned char>(aAscii[k]));
}

void AppendEscaped(Text& aOut, PRUnichar c) {
  switch (c) {
    case '&':
      AppendAscii(aOut, "&amp;");
      break;
    case '<':
      AppendAscii(aOut, "&lt;");
      break;
    case '>':
      AppendAscii(aOut, "&gt;");
      break;
    case '"':
      AppendAscii(aOut, "&quot;");
      break;
    default:
      aOut += c;
  }
}

struct Smiley {
  const char* text;
  const char* cls;
};

// The first entry that fits wins. A short text does not win over a longer one it begins: for ":))"
// the entry ":)" fails in SmileyHit, because ")" may not follow a smiley.
const Smiley kSmileys[] = {
    {":-)", "moz-smiley-s1"},   {":)", "moz-smiley-s1"},    {":-D", "moz-smiley-s5"},  {":D", "moz-smiley-s5"},
    {":-(", "moz-smiley-s2"},   {":(", "moz-smiley-s2"},    {":-[", "moz-smiley-s6"},  {":[", "moz-smiley-s6"},
    {";-)", "moz-smiley-s3"},   {";)", "moz-smiley-s3"},    {":-\\", "moz-smiley-s7"}, {":\\", "moz-smiley-s7"},
    {":-P", "moz-smiley-s4"},   {":P", "moz-smiley-s4"},    {";-P", "moz-smiley-s4"},  {";P", "moz-smiley-s4"},
    {"=-O", "moz-smiley-s8"},   {":O", "moz-smiley-s8"},    {"=O", "moz-smiley-s8"},   {":-*", "moz-smiley-s9"},
    {":*", "moz-smiley-s9"},    {"8-)", "moz-smiley-s11"},  {"8)", "moz-smiley-s11"},  {":-$", "moz-smiley-s12"},
    {":$", "moz-smiley-s12"},   {":-!", "moz-smiley-s13"},  {":!", "moz-smiley-s13"},  {"O:-)", "moz-smiley-s14"},
    {"O:)", "moz-smiley-s14"},  {":'(", "moz-smiley-s15"},  {":-X", "moz-smiley-s16"}, {":X", "moz-smiley-s16"},
    {":-))", "moz-smiley-s17"}, {":))", "moz-smiley-s17"},  {":-|", "moz-smiley-s18"}, {":|", "moz-smiley-s18"},
    {"<3", "moz-smiley-s19"},   {"<:-)", "moz-smiley-s20"}, {"<:)", "moz-smiley-s20"}, {"*<:-)", "moz-smiley-s20"},
    {"*<:)", "moz-smiley-s20"}, {":-S", "moz-smiley-s21"},  {":S", "moz-smiley-s21"},
};

bool IsSmileyStart(PRUnichar c) {
  return c == ':' || c == ';' || c == '=' || c == '>' || c == '8' || c == 'O';
}

struct Phrase {
  PRUnichar tag;
  const char* element;
  const char* attribute;
};

// An entry's index is the kind used throughout Scan. A further entry would also need larger mOpen
// and closer arrays, the loop bound in PhraseKind and the open-phrase test in Run.
const Phrase kPhrases[] = {
    {'*', "b", "class=\"moz-txt-star\""},
    {'/', "i", "class=\"moz-txt-slash\""},
    {'_', "span", "class=\"moz-txt-underscore\""},
    {'|', "code", "class=\"moz-txt-verticalline\""},
};

int PhraseKind(PRUnichar c) {
  for (int k = 0; k < 4; ++k)
    if (kPhrases[k].tag == c) return k;
  return -1;
}

bool IsAbbreviatedStartStop(PRUnichar c) {
  return IsSpace(c) || c == '"' || c == '\'' || c == '\\' || c == '(' || c == ',' || c == '<' || c == '>' ||
         c == '[' || c == '`' || c == '{' || c == '|';
}

bool IsEndStop(PRUnichar c) {
  return IsSpace(c) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']' || c == '`' ||
         c == '|' || c == '}';
}

// The characters a URI scheme may consist of.
bool IsFreeTextChar(PRUnichar c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.'; }

bool IsBracket(PRUnichar c) { return c == '<' || c == '>' || c == '"'; }

bool IsWhiteSpace(PRUnichar c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 || c == 0x3000;
}

const char* const kLinkedSchemes[] = {"http", "https", "ftp", "mailto"};

// The length has to agree as well, so a longer word that merely begins with "http" is refused.
bool IsLinkedScheme(const PRUnichar* aText, size_t aLength) {
  for (const char* scheme : kLinkedSchemes) {
    if (strlen(scheme) != aLength) continue;
    size_t k = 0;
    while (k < aLength && Fold(aText[k]) == PRUnichar(scheme[k])) ++k;
    if (k == aLength) return true;
  }
  return false;
}

bool StartsWithFolded(const PRUnichar* aText, size_t aLength, const char* aPrefix) {
  size_t m = strlen(aPrefix);
  if (aLength < m) return false;
  for (size_t k = 0; k < m; ++k)
    if (Fold(aText[k]) != PRUnichar(aPrefix[k])) return false;
  return true;
}

// The top bits go into the lead byte and six bits into each following one: U+00E9 gives 0xC3 (0xC0
// with 3) and 0xA9 (0x80 with 0x29).
void AppendUTF8(std::string& aOut, PRUnichar c) {
  if (c < 0x80) {
    aOut += char(c);
  } else if (c < 0x800) {
    aOut += char(0xC0 | (c >> 6));
    aOut += char(0x80 | (c & 0x3F));
  } else {
    aOut += char(0xE0 | (c >> 12));
    aOut += char(0x80 | ((c >> 6) & 0x3F));
    aOut += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// One conversion. Runs for URL detection are found once, so that each
// trigger character costs a constant amount unless it becomes a link.
struct ovTXTToHTMLConv::Scan {
  Scan(ovTXTToHTMLConv* aConv, const PRUnichar* aText, size_t aLength, PRUint32 aModes, Text* aOut,
       const Entities* aEntities)
      : mConv(aConv), mText(aText), mLength(aLength), mModes(aModes), mOut(aOut), mEntities(aEntities) {}

  void Run();
  bool Glyph(size_t i, size_t& aLength);
  bool SmileyHit(const PRUnichar* s, size_t n, bool aColumn0, const Smiley& aSmiley, size_t& aLength);
  bool PhraseHit(size_t i, int aKind);
  size_t ClosingCount(int aKind, size_t i);
  bool FindStart(size_t p, Form aForm, size_t& aStart);
  bool FindEnd(size_t p, Form aForm, size_t aStart, size_t& aEnd);
  // A link at trigger p: its text runs from aLinkStart to aLinkEnd
  // (inclusive); its HTML goes to aHtml when given.
  bool FindURL(size_t p, size_t& aLinkStart, size_t& aLinkEnd, Text* aHtml);
  void AppendChar(size_t i);
  // Inside a link (address or shown text): escaped whatever the modes.
  void AppendLinkChar(Text& aHtml, size_t i, bool aAttribute) const;
  bool AppendEntity(Text& aHtml, size_t i) const;
  void Rewind(size_t aLinkStart);

  ovTXTToHTMLConv* mConv;
  const PRUnichar* mText;
  size_t mLength;
  PRUint32 mModes;
  // Null when FindURLInPlaintext makes the Scan; such a Scan may be used for FindURL without
  // aHtml, but not for Run.
  Text* mOut;
  const Entities* mEntities;
  // Phrases open now, by kind. The sum over the kinds equals the size of mOpenStack, so both
  // change together in PhraseHit.
  int mOpen[4] = {0, 0, 0, 0};
  // The open phrases, innermost last: only the innermost may close, and
  // those still open at the end are closed there, so the markup nests.
  std::vector<int> mOpenStack;
  // Closing tags per kind: how many there are, and how many stand before
  // mCountedTo (which only moves forward as the scan does).
  bool mClosersCounted[4] = {false, false, false, false};
  size_t mClosersTotal[4] = {0, 0, 0, 0};
  size_t mClosersBefore[4] = {0, 0, 0, 0};
  size_t mCountedTo[4] = {0, 0, 0, 0};
  bool IsCloser(int aKind, size_t p) const;

  // The runs URL detection walks over, remembered so that triggers in one
  // run share one walk. A backward run [mStart, mEnd] has been checked to be
  // all of its class back to its start; a forward one up to its end.
  struct RunCache {
    // -1 in mStart means that nothing is remembered yet.
    PRInt64 mStart = -1, mEnd = -1;
  };
  template <class Pred>
  PRInt32 RunStart(RunCache& aRun, size_t q, Pred aInClass);
  template <class Pred>
  PRInt32 RunEnd(RunCache& aRun, size_t q, Pred aInClass);
  // The nearest position at or before / at or after q whose character
  // matches, remembered the same way.
  struct Nearest {
    // mFrom is the position last searched from and mFound the answer there, -1 for no match. An
    // mFrom of -1 means no search was made yet.
    PRInt64 mFrom = -1, mFound = -1;
  };
  template <class Pred>
  PRInt32 LastAtOrBefore(Nearest& aCache, size_t q, Pred aMatches);
  template <class Pred>
  PRInt32 NextAtOrAfter(Nearest& aCache, size_t q, Pred aMatches);
  // One cache for each character class and direction: a run remembered for one class would be a
  // wrong answer for another.
  RunCache mFreeRun, mAbbrRun, mAbbrAsciiRun, mEndRun, mEndAsciiRun;
  Nearest mLastBracket, mNextBracket, mNextDot;
  std::vector<std::pair<size_t, size_t>> mSteps;  // input index, output length before it
  // The first input position a link may cover. Run moves it behind each link and each phrase tag
  // it has written.
  size_t mMinLinkStart = 0;
};

bool ovTXTToHTMLConv::Scan::AppendEntity(Text& aHtml, size_t i) const {
  // A span of length 0 marks a character that was no entity in the source.
  if (!mEntities || mEntities->mSpans[i].second == 0) return false;
  aHtml.append(mEntities->mSource + mEntities->mSpans[i].first, mEntities->mSpans[i].second);
  return true;
}

void ovTXTToHTMLConv::Scan::AppendChar(size_t i) {
  if (AppendEntity(*mOut, i)) return;
  PRUnichar c = mText[i];
  // The double quote is left alone here, although AppendEscaped would escape it: in running text
  // it needs no escaping.
  if ((mModes & kModeEscape) && (c == '&' || c == '<' || c == '>')) AppendEscaped(*mOut, c);
  else *mOut += c;
}

void ovTXTToHTMLConv::Scan::AppendLinkChar(Text& aHtml, size_t i, bool aAttribute) const {
  if (AppendEntity(aHtml, i)) return;
  // Inside the href value a plain quote would end the attribute; in the shown text it can stay.
  if (mText[i] == '"' && !aAttribute) aHtml += '"';
  else AppendEscaped(aHtml, mText[i]);
}

void ovTXTToHTMLConv::Scan::Run() {
  size_t i = 0;
  while (i < mLength) {
    // Noted before the step writes anything, so that Rewind can drop the whole step. The first
    // entry is for position 0.
    if (mModes & kModeURLs) mSteps.emplace_back(i, mOut->size());
    if (mModes & kModeGlyphs) {
      size_t length = 0;
      // Glyphs come first, so that the colon of a smiley is not tried as the trigger of a link.
      if (Glyph(i, length)) {
        i += length;
        continue;
      }
    }
    PRUnichar c = mText[i];
    if (mModes & kModePhrases) {
      if (c == '\n') {
        AppendAscii(*mOut, "<br/>");
        ++i;
        continue;
      }
      int kind = PhraseKind(c);
      if (kind >= 0 && PhraseHit(i, kind)) {
        ++i;
        // A link found later may not reach back over a phrase's tag: the
        // rewind would drop the tag but not the phrase's open state.
        mMinLinkStart = i;
        continue;
      }
    }
    // No link while a phrase is open: tested first, so that text full of
    // open phrases costs no URL searches.
    if ((mModes & kModeURLs) && (c == '.' || c == ':' || c == '@') && (i == 0 || mText[i - 1] != ' ') &&
        (i + 1 >= mLength || mText[i + 1] != ' ') && !(mOpen[0] | mOpen[1] | mOpen[2] | mOpen[3])) {
      size_t linkStart = 0, linkEnd = 0;
      // Built aside, because the part of mOut that already holds the link's beginning must be cut
      // off before the link goes in.
      Text html;
      if (FindURL(i, linkStart, linkEnd, &html)) {
        Rewind(linkStart);
        mOut->append(html);
        i = linkEnd + 1;
        // The steps noted inside the link stay in mSteps with lengths that no longer hold. Keeping
        // later links behind this point means that Rewind does not pick them.
        mMinLinkStart = i;
        continue;
      }
    }
    AppendChar(i);
    ++i;
  }
  while (!mOpenStack.empty()) {
    AppendAscii(*mOut, "</");
    AppendAscii(*mOut, kPhrases[mOpenStack.back()].element);
    *mOut += '>';
    mOpenStack.pop_back();
  }
}

void ovTXTToHTMLConv::Scan::Rewind(size_t aLinkStart) {
  // The step that wrote the link's first character; what it wrote for the
  // characters before the link is written again plainly.
  auto it = std::upper_bound(mSteps.begin(), mSteps.end(), std::make_pair(aLinkStart, size_t(-1)));
  --it;
  size_t from = it->first;
  mOut->resize(it->second);
  for (size_t k = from; k < aLinkStart; ++k) AppendChar(k);
}

bool ovTXTToHTMLConv::Scan::SmileyHit(const PRUnichar* s, size_t n, bool aColumn0, const Smiley& aSmiley,
                                      size_t& aLength) {
  // Away from the start of the text, s[0] is the character before the smiley, and it belongs to
  // the match.
  if (!aColumn0 && !(IsSpace(s[0]) || s[0] == '>')) return false;
  // The index just past the smiley, which is also the number of characters used up: 4 for " :-)",
  // 3 for ":-)" at the very start.
  size_t e = strlen(aSmiley.text) + (aColumn0 ? 0 : 1);
  if (e < n) {
    PRUnichar c = s[e];
    bool fine = IsSpace(c) || c == '<';
    // Punctuation may follow when a space comes after it: " :). " matches and " :).x" does not.
    if (!fine && (c == '.' || c == ',' || c == ';' || c == '8' || c == '>' || c == '!' || c == '?'))
      fine = e + 1 < n && IsSpace(s[e + 1]);
    if (!fine) return false;
  }
  // Asking for a delimiter makes Matches begin the smiley at s[1]; s[0] has passed the first test
  // already.
  if (!Matches(s, n, aSmiley.text, aColumn0 ? kIgnore : kDelimiter, kIgnore)) return false;
  if (!aColumn0) *mOut += ' ';
  AppendAscii(*mOut, "<span class=\"");
  AppendAscii(*mOut, aSmiley.cls);
  AppendAscii(*mOut, "\"><span> ");
  for (const char* t = aSmiley.text; *t; ++t) AppendEscaped(*mOut, PRUnichar(*t));
  AppendAscii(*mOut, " </span></span>");
  aLength = e;
  return true;
}

// On a hit the markup has been written and aLength is the number of input characters it stands
// for. On a miss nothing is written.
bool ovTXTToHTMLConv::Scan::Glyph(size_t i, size_t& aLength) {
  const PRUnichar* s = mText + i;
  size_t n = mLength - i;
  bool column0 = i == 0;
  PRUnichar s0 = s[0];
  PRUnichar s1 = n > 1 ? s[1] : 0;
  // A smiley is looked for one character ahead, since the character before it is part of the
  // match. At position 0 there is none, so the text may begin with the smiley itself; the test
  // after this one covers text that begins with a space and then a smiley.
  if (IsSmileyStart(column0 ? s0 : s1))
    for (const Smiley& smiley : kSmileys)
      if (SmileyHit(s, n, column0, smiley, aLength)) return true;
  if (column0 && IsSmileyStart(s1))
    for (const Smiley& smiley : kSmileys)
      if (SmileyHit(s, n, false, smiley, aLength)) return true;
  if (s0 == 12) {
    AppendAscii(*mOut, "<span class='moz-txt-formfeed'></span>");
    aLength = 1;
    return true;
  }
  // A quick test before the two comparisons. The sign is s[1] when a space stands before it, and
  // s[0] just at the start of the text.
  if (s0 == '+' || s1 == '+') {
    if (Matches(s, n, " +/-", kIgnore, kIgnore)) {
      AppendAscii(*mOut, " &plusmn;");
      aLength = 4;
      return true;
    }
    if (column0 && Matches(s, n, "+/-", kIgnore, kIgnore)) {
      AppendAscii(*mOut, "&plusmn;");
      aLength = 3;
      return true;
    }
  }
  // A base character, '^' and a number, which may be negative: "x^10" becomes x with 10 in a sup
  // element and uses 4 characters, and "m^-2" works the same way.
  if (n > 2 && s1 == '^' && (IsAlnum(s0) || s0 == ')' || s0 == ']' || s0 == '}') &&
      (IsDigit(s[2]) || (n > 3 && s[2] == '-' && IsDigit(s[3])))) {
    size_t k = 3;
    while (k < n && (IsDigit(s[k]) || (s[k] == '.' && k + 1 < n && IsDigit(s[k + 1])))) ++k;
    // A letter right after the number makes it something else, so "a^2b" stays as it is. A full
    // stop counts as part of the number just when a digit follows, so the one ending a sentence
    // stays outside.
    if (k < n && IsAlpha(s[k])) return false;
    // Written through AppendChar so that a base or digit given as an entity keeps its spelling.
    AppendChar(i);
    AppendAscii(*mOut, "<sup class=\"moz-txt-sup\">");
    for (size_t e = 2; e < k; ++e) AppendChar(i + e);
    AppendAscii(*mOut, "</sup>");
    aLength = k;
    return true;
  }
  return false;
}

bool ovTXTToHTMLConv::Scan::IsCloser(int aKind, size_t p) const {
  // A letter before, a delimiter (or the end) after.
  PRUnichar tag = kPhrases[aKind].tag;
  // The same tag right after does not count as a delimiter, so a doubled tag closes nothing at its
  // first character.
  return p >= 1 && p < mLength && mText[p] == tag && IsAlpha(mText[p - 1]) &&
         (p + 1 >= mLength || (!IsAlnum(mText[p + 1]) && mText[p + 1] != tag));
}

// Closing tags of this kind that could still end a phrase opened at i. The total is counted once
// and the part behind the scan is counted as it moves, so many opening tags do not each walk the
// rest of the text.
size_t ovTXTToHTMLConv::Scan::ClosingCount(int aKind, size_t i) {
  if (!mClosersCounted[aKind]) {
    mClosersCounted[aKind] = true;
    for (size_t p = 0; p < mLength; ++p) mClosersTotal[aKind] += IsCloser(aKind, p);
  }
  // At least one letter stands between the opening tag and its closer, so the earliest closer is
  // two further on.
  size_t from = i + 2;
  if (from > mLength) return 0;
  if (from < mCountedTo[aKind]) {
    // Only a caller outside the forward scan asks behind it.
    size_t count = 0;
    for (size_t p = from; p < mLength; ++p) count += IsCloser(aKind, p);
    return count;
  }
  for (; mCountedTo[aKind] < from; ++mCountedTo[aKind]) mClosersBefore[aKind] += IsCloser(aKind, mCountedTo[aKind]);
  return mClosersTotal[aKind] - mClosersBefore[aKind];
}

bool ovTXTToHTMLConv::Scan::PhraseHit(size_t i, int aKind) {
  const Phrase& phrase = kPhrases[aKind];
  // Matches expects the preceding character in s[0]. At position 0 there is none, and PhraseHit
  // asks for no kind before the tag instead.
  const PRUnichar* s = i > 0 ? mText + i - 1 : mText;
  size_t n = mLength - (i > 0 ? i - 1 : 0);
  const char tag[2] = {char(phrase.tag), 0};
  // There must be a closer for each open phrase of this kind and one more for the new one. In "*a
  // *b c*" the first star opens, but at the second the single closer is already needed, so that
  // star stays plain text.
  if (Matches(s, n, tag, i > 0 ? kDelimiter : kIgnore, kLetter) && ClosingCount(aKind, i) > size_t(mOpen[aKind])) {
    ++mOpen[aKind];
    mOpenStack.push_back(aKind);
    *mOut += '<';
    AppendAscii(*mOut, phrase.element);
    *mOut += ' ';
    AppendAscii(*mOut, phrase.attribute);
    AppendAscii(*mOut, "><span class=\"moz-txt-tag\">");
    *mOut += phrase.tag;
    AppendAscii(*mOut, "</span>");
    return true;
  }
  // An open phrase implies i > 0, so s[0] is the character before the tag. A tag that would close
  // an outer phrase is left as text: in "*a /b* c/" the second star is copied, the last slash
  // closes the i element, and Run closes the b element at the end.
  if (mOpen[aKind] > 0 && mOpenStack.back() == aKind && Matches(s, n, tag, kLetter, kDelimiter)) {
    --mOpen[aKind];
    mOpenStack.pop_back();
    AppendAscii(*mOut, "<span class=\"moz-txt-tag\">");
    *mOut += phrase.tag;
    AppendAscii(*mOut, "</span></");
    AppendAscii(*mOut, phrase.element);
    *mOut += '>';
    return true;
  }
  return false;
}

// The first position of the unbroken run of class characters that holds q, or -1 when q is not in
// the class.
template <class Pred>
PRInt32 ovTXTToHTMLConv::Scan::RunStart(RunCache& aRun, size_t q, Pred aInClass) {
  if (!aInClass(mText[q])) return -1;
  // Inside the remembered run the answer is known. Beyond it just the characters after mEnd are
  // checked, and if they all belong to the class the run grows to q; otherwise a new run begins
  // somewhere between and is found by walking back.
  if (aRun.mStart >= 0 && PRInt64(q) >= aRun.mStart) {
    if (PRInt64(q) <= aRun.mEnd) return PRInt32(aRun.mStart);
    size_t k = size_t(aRun.mEnd) + 1;
    while (k <= q && aInClass(mText[k])) ++k;
    if (k > q) {
      aRun.mEnd = PRInt64(q);
      return PRInt32(aRun.mStart);
    }
  }
  size_t k = q;
  while (k > 0 && aInClass(mText[k - 1])) --k;
  aRun.mStart = PRInt64(k);
  aRun.mEnd = PRInt64(q);
  return PRInt32(k);
}

template <class Pred>
PRInt32 ovTXTToHTMLConv::Scan::RunEnd(RunCache& aRun, size_t q, Pred aInClass) {
  if (!aInClass(mText[q])) return -1;
  // Positions in one run share its end, so the walk is made for the first of them.
  if (aRun.mStart >= 0 && PRInt64(q) >= aRun.mStart && PRInt64(q) <= aRun.mEnd) return PRInt32(aRun.mEnd);
  size_t k = q;
  while (k + 1 < mLength && aInClass(mText[k + 1])) ++k;
  aRun.mStart = PRInt64(q);
  aRun.mEnd = PRInt64(k);
  return PRInt32(k);
}

template <class Pred>
PRInt32 ovTXTToHTMLConv::Scan::LastAtOrBefore(Nearest& aCache, size_t q, Pred aMatches) {
  size_t k;
  PRInt64 found;
  if (aCache.mFrom >= 0 && PRInt64(q) >= aCache.mFrom) {
    k = size_t(aCache.mFrom) + 1;
    found = aCache.mFound;
  } else {
    // A question behind the remembered position starts over from the beginning; questions that
    // move forward look just at the characters in between.
    k = 0;
    found = -1;
  }
  for (; k <= q; ++k)
    if (aMatches(mText[k])) found = PRInt64(k);
  aCache.mFrom = PRInt64(q);
  aCache.mFound = found;
  return PRInt32(found);
}

template <class Pred>
PRInt32 ovTXTToHTMLConv::Scan::NextAtOrAfter(Nearest& aCache, size_t q, Pred aMatches) {
  // Remembered: the first match at or after mFrom is mFound (-1: none).
  if (aCache.mFrom >= 0 && PRInt64(q) >= aCache.mFrom && (aCache.mFound < 0 || PRInt64(q) <= aCache.mFound))
    return PRInt32(aCache.mFound);
  size_t k = q;
  while (k < mLength && !aMatches(mText[k])) ++k;
  // A miss is remembered too, so later positions do not walk to the end of the text again.
  aCache.mFrom = PRInt64(q);
  aCache.mFound = k < mLength ? PRInt64(k) : -1;
  return PRInt32(aCache.mFound);
}

// aStart is the first character of the address itself, without an opening bracket or "<URL:".
bool ovTXTToHTMLConv::Scan::FindStart(size_t p, Form aForm, size_t& aStart) {
  switch (aForm) {
    case kRFC1738: {
      static const char16_t kOpen[] = u"<URL:";
      // Four characters must stand before the colon; the comparison is exact about upper and lower
      // case.
      if (p < 4 || std::char_traits<char16_t>::compare(mText + p - 4, kOpen, 5) != 0) return false;
      // The trigger is the colon of "<URL:", not the one after the scheme.
      aStart = p + 1;
      return true;
    }
    case kRFC2396E: {
      if (p == 0) return false;
      PRInt32 q = LastAtOrBefore(mLastBracket, p - 1, IsBracket);
      // The nearest bracket must be an opening one, with at least one character between it and the
      // trigger.
      if (q < 0 || !(mText[q] == '<' || mText[q] == '"') || size_t(q) + 1 >= p) return false;
      aStart = size_t(q) + 1;
      return true;
    }
    case kFreeText: {
      if (p == 0) return false;
      PRInt32 k = RunStart(mFreeRun, p - 1, IsFreeTextChar);
      // A URI scheme begins with a letter, so a run that begins with a digit or a sign is refused
      // whole.
      if (k < 0 || !IsAlpha(mText[k])) return false;
      aStart = size_t(k);
      return true;
    }
    case kAbbreviated: {
      if (p == 0) return false;
      PRInt32 k = mText[p] == '@'
                      ? RunStart(mAbbrAsciiRun, p - 1, [](PRUnichar c) { return c < 0x80 && !IsAbbreviatedStartStop(c); })
                      : RunStart(mAbbrRun, p - 1, [](PRUnichar c) { return !IsAbbreviatedStartStop(c); });
      if (k < 0 || !IsAlnum(mText[k])) return false;
      aStart = size_t(k);
      return true;
    }
  }
  return false;
}

// aEnd is the last character of the address, inclusive and without a closing bracket. The trigger
// cannot be the last character of the text.
bool ovTXTToHTMLConv::Scan::FindEnd(size_t p, Form aForm, size_t aStart, size_t& aEnd) {
  if (p + 1 >= mLength) return false;
  if (aForm == kRFC1738 || aForm == kRFC2396E) {
    PRInt32 q = NextAtOrAfter(mNextBracket, p + 1, IsBracket);
    if (q < 0) return false;
    // The closing bracket has to match the opening one that FindStart accepted just before aStart.
    PRUnichar want = (aForm == kRFC1738 || (aStart > 0 && mText[aStart - 1] == '<')) ? '>' : '"';
    if (mText[q] != want || size_t(q) <= p + 1) return false;
    aEnd = size_t(q) - 1;
    return true;
  }
  PRInt32 j = mText[p] == '@' ? RunEnd(mEndAsciiRun, p + 1, [](PRUnichar c) { return c < 0x80 && !IsEndStop(c); })
                              : RunEnd(mEndRun, p + 1, [](PRUnichar c) { return !IsEndStop(c); });
  if (j < 0) return false;
  size_t end = size_t(j);
  while (end > p) {
    PRUnichar c = mText[end];
    if (c != '.' && c != ',' && c != ';' && c != '!' && c != '?' && c != '-') break;
    --end;
  }
  if (end <= p) return false;
  aEnd = end;
  return true;
}

// Tries the forms for this trigger in order, bracketed ones first, and takes the first that passes
// each test. A form that fails leads to the next one, not to a refusal. The results are set just
// on success.
bool ovTXTToHTMLConv::Scan::FindURL(size_t p, size_t& aLinkStart, size_t& aLinkEnd, Text* aHtml) {
  static const Form kAtColon[] = {kRFC1738, kRFC2396E, kFreeText};
  static const Form kAtDot[] = {kAbbreviated};
  static const Form kAtAt[] = {kRFC2396E, kAbbreviated};
  PRUnichar trigger = mText[p];
  const Form* forms = trigger == ':' ? kAtColon : (trigger == '.' ? kAtDot : kAtAt);
  size_t count = trigger == ':' ? 3 : (trigger == '.' ? 1 : 2);
  for (size_t f = 0; f < count; ++f) {
    Form form = forms[f];
    size_t start = 0, end = 0;
    if (!FindStart(p, form, start) || !FindEnd(p, form, start, end)) continue;
    // The brackets, and "<URL:" with its five characters, are part of the shown link but not of
    // the address.
    size_t linkStart = form == kRFC1738 ? start - 5 : (form == kRFC2396E ? start - 1 : start);
    size_t linkEnd = (form == kRFC1738 || form == kRFC2396E) ? end + 1 : end;
    if (linkStart < mMinLinkStart) continue;
    // What the address will begin with is known before it is built: refuse
    // early what cannot become a link.
    const char* prefix = nullptr;
    if (trigger == ':') {
      // Looks for the scheme's colon, which for "<URL:" lies after the trigger. The longest linked
      // scheme has six letters, so the search can stop early.
      size_t colon = start;
      while (colon <= end && colon < start + 8 && mText[colon] != ':') ++colon;
      if (colon > end || mText[colon] != ':' || !IsLinkedScheme(mText + start, colon - start)) continue;
    } else if (trigger == '@') {
      PRInt32 dot = NextAtOrAfter(mNextDot, p, [](PRUnichar c) { return c == '.'; });
      if (dot < 0 || size_t(dot) > end) continue;
      prefix = "mailto:";
    } else if (StartsWithFolded(mText + start, end + 1 - start, "www.")) {
      prefix = "http://";
    } else if (StartsWithFolded(mText + start, end + 1 - start, "ftp.")) {
      prefix = "ftp://";
    } else {
      continue;
    }
    std::string address = prefix ? prefix : "";
    // White space is dropped, so a bracketed address broken over two lines is joined again. The
    // href below skips the same characters.
    for (size_t k = start; k <= end; ++k)
      if (!IsWhiteSpace(mText[k])) AppendUTF8(address, mText[k]);
    // Asked last, because it goes through the I/O service and a protocol handler.
    if (!mConv->ShouldLinkify(address)) continue;
    aLinkStart = linkStart;
    aLinkEnd = linkEnd;
    if (aHtml) {
      AppendAscii(*aHtml, "<a class=\"moz-txt-link-");
      AppendAscii(*aHtml, kFormNames[form]);
      AppendAscii(*aHtml, "\" href=\"");
      if (prefix) AppendAscii(*aHtml, prefix);
      for (size_t k = start; k <= end; ++k)
        if (!IsWhiteSpace(mText[k])) AppendLinkChar(*aHtml, k, true);
      AppendAscii(*aHtml, "\">");
      for (size_t k = linkStart; k <= linkEnd; ++k) AppendLinkChar(*aHtml, k, false);
      AppendAscii(*aHtml, "</a>");
    }
    return true;
  }
  return false;
}

NS_IMPL_ISUPPORTS(ovTXTToHTMLConv, ovITXTToHTMLConv, mozITXTToHTMLConv)

nsresult ovTXTToHTMLConv::Create(ovITXTToHTMLConv** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  ovTXTToHTMLConv* conv = new (std::nothrow) ovTXTToHTMLConv();
  NS_ENSURE_TRUE(conv, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aResult = conv);
  return NS_OK;
}

bool ovTXTToHTMLConv::ShouldLinkify(const std::string& aAddress) {
  // Fetched at the first candidate, so text without one does not need the service. Without the
  // service no link is made.
  if (!mIOService) mIOService = do_GetService(NS_IOSERVICE_CONTRACTID);
  if (!mIOService) return false;
  nsCString address(aAddress);
  nsCString scheme;
  if (NS_FAILED(mIOService->ExtractScheme(address, scheme))) return false;
  if (!IsLinkedScheme(std::u16string(scheme.BeginReading(), scheme.EndReading()).data(), scheme.Length()))
    return false;
  // A reference into the map, so a handler found here is kept for the next address with this
  // scheme.
  nsCOMPtr<nsIProtocolHandler>& handler = mHandlers[scheme.Storage()];
  // A scheme without a handler of its own goes to the default one, which
  // knows whether an outside application takes it.
  if (!handler && NS_FAILED(mIOService->GetProtocolHandler(scheme.get(), getter_AddRefs(handler))))
    handler = do_GetService(NS_EXTERNALPROTOCOLHANDLER_CONTRACTID);
  if (!handler) return false;
  nsCOMPtr<nsIExternalProtocolHandler> external = do_QueryInterface(handler);
  if (external) {
    PRBool exists = PR_FALSE;
    if (NS_FAILED(external->ExternalAppExistsForScheme(scheme, &exists)) || !exists) return false;
  }
  nsCOMPtr<nsIURI> uri;
  // The handler must also be able to parse the address; the URI itself is not kept.
  return NS_SUCCEEDED(handler->NewURI(address, nullptr, nullptr, getter_AddRefs(uri)));
}

void ovTXTToHTMLConv::ScanText(const PRUnichar* aText, size_t aLength, PRUint32 aModes, Text& aOut,
                               const Entities* aEntities) {
  // A fresh Scan for each text, since its caches and counters hold positions in this one.
  Scan scan(this, aText, aLength, aModes, &aOut, aEntities);
  scan.Run();
}

namespace {

// The character an entity stands for; U+FFFD for one that names nothing
// known or no printable character, which still keeps its place.
PRUnichar EntityChar(const PRUnichar* aName, size_t aLength) {
  constexpr PRUnichar kUnknown = 0xFFFD;
  if (aName[0] == '#') {
    bool hex = aLength > 1 && (aName[1] == 'x' || aName[1] == 'X');
    PRUint32 value = 0;
    for (size_t k = hex ? 2 : 1; k < aLength; ++k) {
      PRUnichar c = aName[k];
      PRUint32 digit = IsDigit(c) ? c - '0' : PRUint32(Fold(c) - 'a' + 10);
      // EntityLength lets through at most seven decimal or six hex digits, so the value fits in 32
      // bits. "#65" gives 6, then 6 * 10 + 5 = 65, the letter A.
      value = value * (hex ? 16 : 10) + digit;
    }
    // Control characters, surrogates and values beyond 0xFFFF get the placeholder, so that an
    // entity is one PRUnichar in the plain text.
    if (value < 0x20 || value == 0x7F || (value >= 0xD800 && value <= 0xDFFF) || value > 0xFFFF) return kUnknown;
    return PRUnichar(value);
  }
  struct Named {
    const char* name;
    PRUnichar c;
  };
  static const Named kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  for (const Named& e : kNamed)
    if (strlen(e.name) == aLength && StartsWithFolded(aName, aLength, e.name)) return e.c;
  return kUnknown;
}

// The length of the entity at aText ("&name;", "&#digits;", "&#xhex;"), or
// 0 when none is complete there.
size_t EntityLength(const PRUnichar* aText, size_t aLength) {
  // Bounds the search for the semicolon, so that a stray '&' before a long word costs little.
  constexpr size_t kLongest = 32;
  if (aLength < 3 || aText[0] != '&') return 0;
  size_t k = 1;
  if (aText[1] == '#') {
    bool hex = aLength > 2 && (aText[2] == 'x' || aText[2] == 'X');
    k = hex ? 3 : 2;
    size_t first = k;
    auto isDigit = [hex](PRUnichar c) { return IsDigit(c) || (hex && Fold(c) >= 'a' && Fold(c) <= 'f'); };
    while (k < aLength && k < (hex ? first + 6 : first + 7) && isDigit(aText[k])) ++k;
    if (k == first) return 0;
  } else {
    if (!IsAlpha(aText[1])) return 0;
    while (k < aLength && k < kLongest && IsAlnum(aText[k])) ++k;
  }
  // The length counts the '&' and the ';': "&amp;" gives 5. Without the semicolon the '&' is
  // ordinary text.
  return k < aLength && aText[k] == ';' ? k + 1 : 0;
}

}  // namespace

// Adds one character to aPlain and one span to aEntities at each step, so an index in one fits the
// other. aPlain must be empty on entry, as just the spans are cleared. "a&lt;b" gives "a<b" with
// the spans (0, 0), (1, 4) and (5, 0). The spans point into aText, which must outlive them.
void ovTXTToHTMLConv::ResolveEntities(const PRUnichar* aText, size_t aLength, Text& aPlain, Entities& aEntities) {
  aEntities.mSource = aText;
  aEntities.mSpans.clear();
  for (size_t k = 0; k < aLength;) {
    size_t length = aText[k] == '&' ? EntityLength(aText + k, aLength - k) : 0;
    if (length) {
      aPlain += EntityChar(aText + k + 1, length - 2);
      aEntities.mSpans.emplace_back(PRUint32(k), PRUint32(length));
      k += length;
    } else {
      aPlain += aText[k];
      aEntities.mSpans.emplace_back(PRUint32(k), 0);
      ++k;
    }
  }
}

// Copies tags and comments unchanged and scans the text between them piece by piece. Each piece
// has a Scan of its own, so a phrase or link does not reach across a tag.
void ovTXTToHTMLConv::ScanFragment(const PRUnichar* aText, size_t aLength, PRUint32 aModes, Text& aOut) {
  auto findFolded = [&](size_t aFrom, const char* aNeedle) -> size_t {
    size_t m = strlen(aNeedle);
    for (size_t k = aFrom; k + m <= aLength; ++k)
      if (StartsWithFolded(aText + k, m, aNeedle)) return k;
    return aLength;
  };
  size_t i = 0;
  Text plain;
  Entities entities;
  while (i < aLength) {
    if (aText[i] == '<') {
      size_t stop;
      if (i + 1 < aLength && (aText[i + 1] == 'a' || aText[i + 1] == 'A')) {
        // Copied up to and including the closing tag, so that no link is made inside an existing
        // one. If that tag is missing, the rest of the text is copied.
        stop = findFolded(i, "</a>");
        stop = stop < aLength ? stop + 4 : aLength;
      } else if (StartsWithFolded(aText + i, aLength - i, "<!--")) {
        // A comment may contain '>', so it is followed to its own end mark.
        stop = findFolded(i + 4, "-->");
        stop = stop < aLength ? stop + 3 : aLength;
      } else {
        stop = i;
        while (stop < aLength && aText[stop] != '>') ++stop;
        stop = stop < aLength ? stop + 1 : aLength;
      }
      aOut.append(aText + i, stop - i);
      i = stop;
      continue;
    }
    size_t j = i;
    while (j < aLength && aText[j] != '<') ++j;
    // The text between tags, its entities resolved.
    plain.clear();
    ResolveEntities(aText + i, j - i, plain, entities);
    ScanText(plain.data(), plain.size(), aModes, aOut, &entities);
    i = j;
  }
}

namespace {

size_t Length(const PRUnichar* aText) { return std::char_traits<char16_t>::length(aText); }

// The copy ends with a zero and comes from nsMemory, so the caller frees it with nsMemory::Free.
nsresult CopyOut(const Text& aText, PRUnichar** aResult) {
  auto* out = static_cast<PRUnichar*>(nsMemory::Alloc((aText.size() + 1) * sizeof(PRUnichar)));
  if (!out) return NS_ERROR_OUT_OF_MEMORY;
  memcpy(out, aText.data(), aText.size() * sizeof(PRUnichar));
  out[aText.size()] = 0;
  *aResult = out;
  return NS_OK;
}

// Runs aScan over the whole of aText into a new buffer handed to *aResult.
template <class ScanFn>
nsresult ScanToCopy(const PRUnichar* aText, PRUnichar** aResult, ScanFn aScan) {
  NS_ENSURE_ARG(aText);
  NS_ENSURE_ARG_POINTER(aResult);
  try {
    size_t length = Length(aText);
    Text out;
    // A first guess with a fifth added for markup; the string grows when that is not enough.
    out.reserve(length + length / 5);
    aScan(length, out);
    nsresult rv = CopyOut(out, aResult);
    NS_ENSURE_SUCCESS(rv, rv);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP ovTXTToHTMLConv::ScanTXT(const PRUnichar* aText, PRUint32 aWhatToDo, PRUnichar** aResult) {
  return ScanToCopy(aText, aResult, [&](size_t aLength, Text& aOut) {
    // Text to be escaped is taken literally: "&amp;" in the input comes out as "&amp;amp;" and
    // shows as it was typed.
    if (aWhatToDo & kModeEscape) return ScanText(aText, aLength, aWhatToDo, aOut);
    // Unescaped text is taken as HTML already: its entities stay as they are.
    Text plain;
    Entities entities;
    ResolveEntities(aText, aLength, plain, entities);
    ScanText(plain.data(), plain.size(), aWhatToDo, aOut, &entities);
  });
}

NS_IMETHODIMP ovTXTToHTMLConv::ScanHTML(const PRUnichar* aText, PRUint32 aWhatToDo, PRUnichar** aResult) {
  return ScanToCopy(aText, aResult, [&](size_t aLength, Text& aOut) { ScanFragment(aText, aLength, aWhatToDo, aOut); });
}

// Counts the quote marks from *aLogLineStart on and moves that index past them. "> >> hi" from 0
// gives level 3 and index 5.
NS_IMETHODIMP ovTXTToHTMLConv::CiteLevelTXT(const PRUnichar* aLine, PRUint32* aLogLineStart, PRUint32* aResult) {
  NS_ENSURE_TRUE(aLine && aLogLineStart && aResult, NS_ERROR_NULL_POINTER);
  size_t n = Length(aLine);
  size_t i = *aLogLineStart;
  PRUint32 level = 0;
  while (i < n && aLine[i] == '>') {
    // An escaped mbox "From " line is no quote.
    size_t compared = std::min<size_t>(n - i, 6);
    if (StartsWithFolded(aLine + i, compared, std::string(">from ").substr(0, compared).c_str())) break;
    ++level;
    ++i;
    // One space after a mark belongs to it; further spaces end the count and stay in the line.
    if (i < n && aLine[i] == ' ') ++i;
  }
  *aLogLineStart = PRUint32(i);
  *aResult = level;
  return NS_OK;
}

NS_IMETHODIMP ovTXTToHTMLConv::FindURLInPlaintext(const PRUnichar* aText, PRInt32 aLength, PRInt32 aPosition,
                                                  PRInt32* aStart, PRInt32* aEnd) {
  NS_ENSURE_ARG_POINTER(aStart);
  NS_ENSURE_ARG_POINTER(aEnd);
  *aStart = *aEnd = -1;
  // A position outside the text is not an error: both results stay -1, the same answer as for a
  // position in no link.
  if (!aText || aLength <= 0 || aPosition < 0 || aPosition >= aLength) return NS_OK;
  try {
    size_t n = size_t(aLength);
    size_t pos = size_t(aPosition);
    Scan scan(this, aText, n, kModeURLs, nullptr, nullptr);
    // A trigger is looked for just in the stretch between spaces around the position; FindURL
    // itself may look beyond it for brackets.
    size_t lo = pos, hi = pos;
    while (lo > 0 && !IsSpace(aText[lo - 1])) --lo;
    while (hi + 1 < n && !IsSpace(aText[hi + 1])) ++hi;
    for (size_t p = lo; p <= hi; ++p) {
      PRUnichar c = aText[p];
      if (c != '.' && c != ':' && c != '@') continue;
      size_t linkStart = 0, linkEnd = 0;
      if (scan.FindURL(p, linkStart, linkEnd, nullptr) && linkStart <= pos && pos <= linkEnd) {
        *aStart = PRInt32(pos - linkStart);
        *aEnd = PRInt32(linkEnd - pos);
        return NS_OK;
      }
    }
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// The stream converter methods are refused; conversion goes through ScanTXT and ScanHTML.
NS_IMETHODIMP ovTXTToHTMLConv::OnStartRequest(nsIRequest*, nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovTXTToHTMLConv::OnStopRequest(nsIRequest*, nsISupports*, nsresult) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovTXTToHTMLConv::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream*, PRUint32, PRUint32) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovTXTToHTMLConv::Convert(nsIInputStream*, const char*, const char*, nsISupports*, nsIInputStream**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovTXTToHTMLConv::AsyncConvertData(const char*, const char*, nsIStreamListener*, nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
