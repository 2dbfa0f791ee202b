// Counted strings: nsACString holds bytes (UTF-8 by convention), nsAString
// UTF-16 code units. The abstract/concrete split of the platform is kept in
// name only: every class here owns its characters, and the "dependent" and
// literal forms copy on construction, so no string ever dangles.
#ifndef OV_PLATFORM_NSSTRING_H_
#define OV_PLATFORM_NSSTRING_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "nscore.h"

// Wraps one std::basic_string and a void flag, and does the assigning, editing, comparing and
// searching for byte and UTF-16 strings alike. Narrow ASCII arguments are widened one character at
// a time, so the same method bodies serve both widths. The Assign overloads set the flag along
// with the text, whereas Append, Insert, Cut and Replace touch the characters alone. nsCString and
// nsString derive from the two instantiations without adding data, and the many other string names
// are aliases of those two. The free functions further down build on the public methods, and the
// conversion classes are strings that fill themselves while being constructed.
template <class CharT>
class nsTAString {
 public:
  typedef CharT char_type;
  typedef PRUint32 size_type;
  typedef PRUint32 index_type;
  typedef std::basic_string<CharT> storage_type;
  typedef std::basic_string_view<CharT> view_type;
  // The search methods return a signed -1 when nothing is found. Compared with this unsigned
  // constant, -1 converts to 4294967295, so the two are equal.
  static constexpr index_type kNotFound = index_type(-1);

  nsTAString() = default;
  // Null gives an empty string, not a void one. The check is needed because std::basic_string may
  // not be built from a null pointer.
  nsTAString(const CharT* aData) : mData(aData ? aData : EmptyData()) {}
  // The length is taken as given: NUL characters inside the range are kept, and aData must have
  // aLength readable characters.
  nsTAString(const CharT* aData, size_type aLength) : mData(aData, aLength) {}
  nsTAString(view_type aView) : mData(aView) {}
  nsTAString(const storage_type& aStd) : mData(aStd) {}
  nsTAString(const nsTAString&) = default;
  nsTAString(nsTAString&&) noexcept = default;
  nsTAString& operator=(const nsTAString&) = default;
  nsTAString& operator=(nsTAString&&) noexcept = default;
  nsTAString& operator=(const CharT* aData) {
    Assign(aData);
    return *this;
  }
  nsTAString& operator=(CharT aChar) {
    Assign(aChar);
    return *this;
  }

  // Size and access.
  size_type Length() const { return size_type(mData.size()); }
  bool IsEmpty() const { return mData.empty(); }
  // NUL-terminated. The pointer holds only until the string is next changed or destroyed.
  const CharT* get() const { return mData.c_str(); }
  const CharT* BeginReading() const { return mData.data(); }
  const CharT* EndReading() const { return mData.data() + mData.size(); }
  // For writing in place within the current length. To fill a buffer, call SetLength first and
  // fetch this pointer afterwards, since resizing may move the characters.
  CharT* BeginWriting() { return mData.data(); }
  CharT* EndWriting() { return mData.data() + mData.size(); }
  // There is no range check: an index equal to Length() reads the terminating NUL, and anything
  // larger is undefined. First and Last, by contrast, return 0 for an empty string.
  CharT CharAt(index_type aIndex) const { return mData[aIndex]; }
  CharT operator[](index_type aIndex) const { return mData[aIndex]; }
  CharT First() const { return mData.empty() ? CharT(0) : mData.front(); }
  CharT Last() const { return mData.empty() ? CharT(0) : mData.back(); }
  view_type View() const { return mData; }
  const storage_type& Storage() const { return mData; }
  storage_type& Storage() { return mData; }

  // A void string is distinct from an empty one (a missing value).
  bool IsVoid() const { return mIsVoid; }
  // Setting the flag also drops the text, so a string just made void reads as empty to code that
  // never asks IsVoid. Clearing the flag leaves the characters as they are.
  void SetIsVoid(bool aVoid) {
    if (aVoid) mData.clear();
    mIsVoid = aVoid;
  }

  // Assignment.
  void Assign(const nsTAString& aOther) {
    mData = aOther.mData;
    mIsVoid = aOther.mIsVoid;
  }
  void Assign(const CharT* aData) {
    mData.assign(aData ? aData : EmptyData());
    mIsVoid = false;
  }
  void Assign(const CharT* aData, size_type aLength) {
    mData.assign(aData, aLength);
    mIsVoid = false;
  }
  void Assign(CharT aChar) {
    mData.assign(1, aChar);
    mIsVoid = false;
  }
  void Assign(view_type aView) {
    mData.assign(aView);
    mIsVoid = false;
  }
  void Assign(const storage_type& aStd) {
    mData.assign(aStd);
    mIsVoid = false;
  }
  void AssignLiteral(const char* aAscii) {
    mData.clear();
    mIsVoid = false;
    AppendASCII(aAscii);
  }
  // Takes ownership of a buffer allocated with malloc (nsMemory).
  void Adopt(CharT* aData, size_type aLength = size_type(-1)) {
    // A null buffer stands for a missing value, so the result is void, whereas Assign(nullptr)
    // gives a plain empty string.
    if (!aData) {
      SetIsVoid(true);
      return;
    }
    // The default length, all ones, asks for the text to be measured up to its NUL.
    if (aLength == size_type(-1)) aLength = size_type(std::char_traits<CharT>::length(aData));
    // The characters are copied into mData before the buffer is freed, so the caller's pointer is
    // dead once Adopt returns.
    Assign(aData, aLength);
    free(aData);
  }

  // Appending.
  void Append(const nsTAString& aOther) { mData.append(aOther.mData); }
  void Append(const CharT* aData) {
    if (aData) mData.append(aData);
  }
  void Append(const CharT* aData, size_type aLength) { mData.append(aData, aLength); }
  void Append(CharT aChar) { mData.push_back(aChar); }
  void Append(view_type aView) { mData.append(aView); }
  void Append(const storage_type& aStd) { mData.append(aStd); }
  void AppendASCII(const char* aAscii) {
    // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended: in a
    // UTF-16 string 0xE9 becomes 0x00E9, not 0xFFE9. A null pointer appends nothing.
    for (; aAscii && *aAscii; ++aAscii) mData.push_back(CharT(static_cast<unsigned char>(*aAscii)));
  }
  void AppendLiteral(const char* aAscii) { AppendASCII(aAscii); }
  void AppendInt(PRInt64 aValue, int aRadix = 10) {
    // Even in radix 2 a 64-bit value takes at most 64 digits, a sign and the terminator, 66
    // characters in all.
    char buf[70];
    FormatInt(buf, aValue, aRadix);
    AppendASCII(buf);
  }
  void AppendInt(PRUint64 aValue, int aRadix = 10) {
    char buf[70];
    FormatUint(buf, aValue, aRadix);
    AppendASCII(buf);
  }
  // Without the two 32-bit overloads an int argument would be ambiguous between the 64-bit ones.
  // Each widens by its own signedness, so PRUint32 4294967295 stays positive.
  void AppendInt(PRInt32 aValue, int aRadix = 10) { AppendInt(PRInt64(aValue), aRadix); }
  void AppendInt(PRUint32 aValue, int aRadix = 10) { AppendInt(PRUint64(aValue), aRadix); }
  nsTAString& operator+=(const nsTAString& aOther) {
    Append(aOther);
    return *this;
  }
  nsTAString& operator+=(const CharT* aData) {
    Append(aData);
    return *this;
  }
  nsTAString& operator+=(CharT aChar) {
    Append(aChar);
    return *this;
  }

  // Editing.
  void Truncate(size_type aNewLength = 0) {
    // Only ever shortens; a length beyond the current one changes nothing. Truncating to 0 also
    // turns a void string into an ordinary empty one.
    if (aNewLength < mData.size()) mData.resize(aNewLength);
    if (aNewLength == 0) mIsVoid = false;
  }
  // When the string grows, the new characters are NULs and count towards Length() until
  // overwritten.
  void SetLength(size_type aLength) { mData.resize(aLength); }
  void SetCapacity(size_type aCapacity) { mData.reserve(aCapacity); }
  void Cut(index_type aStart, size_type aLength) {
    // erase throws when the start lies past the end, hence the test. A length that runs too far is
    // cut off at the end by erase itself.
    if (aStart < mData.size()) mData.erase(aStart, aLength);
  }
  void Insert(const nsTAString& aOther, index_type aPos) {
    // A position past the end is pulled back to it, so inserting at 99 into "abc" appends.
    mData.insert(std::min<size_t>(aPos, mData.size()), aOther.mData);
  }
  void Insert(CharT aChar, index_type aPos) { mData.insert(std::min<size_t>(aPos, mData.size()), 1, aChar); }
  void Replace(index_type aStart, size_type aLength, const nsTAString& aOther) {
    if (aStart > mData.size()) aStart = index_type(mData.size());
    mData.replace(aStart, aLength, aOther.mData);
  }
  void ReplaceChar(CharT aOld, CharT aNew) { std::replace(mData.begin(), mData.end(), aOld, aNew); }
  // Replaces every occurrence of aTarget by aNew.
  void ReplaceSubstring(const nsTAString& aTarget, const nsTAString& aNew) {
    // An empty target would match at every position and the loop would never finish.
    if (aTarget.IsEmpty()) return;
    size_t pos = 0;
    while ((pos = mData.find(aTarget.mData, pos)) != storage_type::npos) {
      mData.replace(pos, aTarget.mData.size(), aNew.mData);
      // Continues behind the inserted text, so a replacement containing the target is not matched
      // again: "a" to "aa" turns "aa" into "aaaa" and stops.
      pos += aNew.mData.size();
    }
  }
  void StripChars(const char* aChars) {
    // Characters outside ASCII are never stripped, which keeps multi-byte UTF-8 sequences whole.
    // NUL needs its own test because strchr also finds the terminator of aChars.
    mData.erase(std::remove_if(mData.begin(), mData.end(),
                               [&](CharT c) { return c < 128 && c >= 0 && std::strchr(aChars, int(c)) && c != 0; }),
                mData.end());
  }
  void StripWhitespace() { StripChars(" \t\r\n"); }
  void Trim(const char* aSet, bool aLeading = true, bool aTrailing = true) {
    auto in = [&](CharT c) { return c > 0 && c < 128 && std::strchr(aSet, int(c)); };
    // The half-open range b to e is what remains. For " ab  " the scans move b to 1 and e from 5
    // to 3, leaving two characters, "ab". If all characters are in the set, b meets e and the
    // result is empty.
    size_t b = 0, e = mData.size();
    if (aLeading)
      while (b < e && in(mData[b])) ++b;
    if (aTrailing)
      while (e > b && in(mData[e - 1])) --e;
    mData = mData.substr(b, e - b);
  }
  void CompressWhitespace() {
    storage_type out;
    bool space = false;
    for (CharT c : mData) {
      bool ws = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      if (ws) {
        space = true;
        continue;
      }
      // A run of white space is only remembered, and written as one blank when another character
      // follows. Leading and trailing runs thus vanish: "  a \t b " becomes "a b".
      if (space && !out.empty()) out.push_back(CharT(' '));
      space = false;
      out.push_back(c);
    }
    mData.swap(out);
  }
  void ToLowerCase() {
    // 32 is the distance between the cases in ASCII. Other characters, including the bytes of
    // UTF-8 sequences, stay unchanged.
    for (CharT& c : mData)
      if (c >= 'A' && c <= 'Z') c = CharT(c + 32);
  }
  void ToUpperCase() {
    for (CharT& c : mData)
      if (c >= 'a' && c <= 'z') c = CharT(c - 32);
  }

  // Comparison (ASCII case folding only, as the platform's comparators).
  bool Equals(const nsTAString& aOther) const { return mData == aOther.mData; }
  bool Equals(const storage_type& aStd) const { return mData == aStd; }
  // Null counts as empty. Like the other comparisons this one ignores the void flag, so a void
  // string equals an empty one.
  bool Equals(const CharT* aData) const { return aData ? mData == aData : mData.empty(); }
  bool EqualsLiteral(const char* aAscii) const {
    size_t n = std::strlen(aAscii);
    // Comparing lengths first keeps the loop inside mData, and makes a string with an embedded NUL
    // differ from a literal that matches only up to it.
    if (n != mData.size()) return false;
    for (size_t i = 0; i < n; ++i)
      if (mData[i] != CharT(static_cast<unsigned char>(aAscii[i]))) return false;
    return true;
  }
  bool EqualsASCII(const char* aAscii) const { return EqualsLiteral(aAscii); }
  // Only this string is folded, so aAscii must already be lower case; an upper-case letter in it
  // can never match.
  bool LowerCaseEqualsLiteral(const char* aAscii) const {
    size_t n = std::strlen(aAscii);
    if (n != mData.size()) return false;
    for (size_t i = 0; i < n; ++i)
      if (FoldCase(mData[i]) != CharT(static_cast<unsigned char>(aAscii[i]))) return false;
    return true;
  }
  bool EqualsIgnoreCase(const nsTAString& aOther) const { return CompareIgnoreCase(aOther) == 0; }
  int CompareIgnoreCase(const nsTAString& aOther) const {
    // The common length is compared first, folded; if that ties, the shorter string sorts first.
    // "ab" against "ABC" gives -1.
    size_t n = std::min(mData.size(), aOther.mData.size());
    for (size_t i = 0; i < n; ++i) {
      CharT a = FoldCase(mData[i]), b = FoldCase(aOther.mData[i]);
      if (a != b) return a < b ? -1 : 1;
    }
    return mData.size() == aOther.mData.size() ? 0 : (mData.size() < aOther.mData.size() ? -1 : 1);
  }
  int Compare(const nsTAString& aOther) const { return mData.compare(aOther.mData) < 0 ? -1 : (mData == aOther.mData ? 0 : 1); }
  bool operator==(const nsTAString& aOther) const { return mData == aOther.mData; }
  bool operator!=(const nsTAString& aOther) const { return mData != aOther.mData; }
  bool operator<(const nsTAString& aOther) const { return mData < aOther.mData; }
  bool operator==(const CharT* aData) const { return Equals(aData); }
  bool operator!=(const CharT* aData) const { return !Equals(aData); }

  // Searching; kNotFound when absent.
  PRInt32 Find(const nsTAString& aNeedle, index_type aOffset = 0) const { return Pos(mData.find(aNeedle.mData, aOffset)); }
  PRInt32 Find(const char* aAscii, index_type aOffset = 0) const {
    // Widens the needle to this string's character type, so one search routine serves both widths.
    nsTAString n;
    n.AppendASCII(aAscii);
    return Find(n, aOffset);
  }
  PRInt32 RFind(const nsTAString& aNeedle) const { return Pos(mData.rfind(aNeedle.mData)); }
  PRInt32 RFind(const char* aAscii) const {
    nsTAString n;
    n.AppendASCII(aAscii);
    return RFind(n);
  }
  PRInt32 FindChar(CharT aChar, index_type aOffset = 0) const { return Pos(mData.find(aChar, aOffset)); }
  PRInt32 RFindChar(CharT aChar) const { return Pos(mData.rfind(aChar)); }
  PRInt32 FindCharInSet(const char* aSet, index_type aOffset = 0) const {
    // The range test leaves out NUL, which strchr would find as the terminator of aSet, and
    // characters beyond ASCII. An offset past the end simply yields -1.
    for (size_t i = aOffset; i < mData.size(); ++i)
      if (mData[i] > 0 && mData[i] < 128 && std::strchr(aSet, int(mData[i]))) return PRInt32(i);
    return -1;
  }
  bool Contains(CharT aChar) const { return mData.find(aChar) != storage_type::npos; }

  // Numbers: *aErrorCode is NS_OK (0) on success, a failure code otherwise.
  PRInt32 ToInteger(PRInt32* aErrorCode, PRUint32 aRadix = 10) const {
    PRInt64 v = ToInteger64(aErrorCode, aRadix);
    // The text is parsed in 64 bits so that a value too large for 32 bits can be noticed.
    // 4294967296 sets the failure code while the returned value is cut to its low 32 bits, so
    // check the code before using the number. aErrorCode must not be null, as it is read here.
    if (*aErrorCode == 0 && (v > 0x7fffffffLL || v < -0x80000000LL)) *aErrorCode = PRInt32(0x80004005);
    return PRInt32(v);
  }
  PRInt64 ToInteger64(PRInt32* aErrorCode, PRUint32 aRadix = 10) const;
  double ToDouble(PRInt32* aErrorCode) const;
  float ToFloat(PRInt32* aErrorCode) const { return float(ToDouble(aErrorCode)); }

 protected:
  // A zero-terminated array of CharT, because a "" literal would have one fixed character type and
  // fail for the other width.
  static const CharT* EmptyData() {
    static const CharT kEmpty[1] = {0};
    return kEmpty;
  }
  static CharT FoldCase(CharT c) { return (c >= 'A' && c <= 'Z') ? CharT(c + 32) : c; }
  // Maps the library's npos to -1. Positions are narrowed to 32 bits, so they are meaningful only
  // up to 2147483647.
  static PRInt32 Pos(size_t aPos) { return aPos == storage_type::npos ? -1 : PRInt32(aPos); }
  static void FormatInt(char* aBuf, PRInt64 aValue, int aRadix);
  static void FormatUint(char* aBuf, PRUint64 aValue, int aRadix);

  storage_type mData;
  bool mIsVoid = false;
};

typedef nsTAString<char> nsACString;
typedef nsTAString<PRUnichar> nsAString;
typedef nsACString nsCSubstring;
typedef nsAString nsSubstring;

// Members defined outside the class body, such as ToInteger64, come from one explicit
// instantiation per character type, not from each including file.
extern template class nsTAString<char>;
extern template class nsTAString<PRUnichar>;

// Concrete spellings. They are the same type family; the names tell the
// reader how the string is meant to be used.
class nsCString : public nsACString {
 public:
  using nsACString::nsACString;
  nsCString() = default;
  // Lets results typed as the base, such as those of Substring, become an nsCString. The void flag
  // is copied along with the text.
  nsCString(const nsACString& aOther) : nsACString(aOther) {}
  nsCString(const std::string& aStd) : nsACString(aStd.data(), size_type(aStd.size())) {}
  using nsACString::operator=;
  // Assignment operators of a derived class hide those of the base, so the others are brought back
  // by the using line and this one handles base-class sources.
  nsCString& operator=(const nsACString& aOther) {
    Assign(aOther);
    return *this;
  }
};
class nsString : public nsAString {
 public:
  using nsAString::nsAString;
  nsString() = default;
  nsString(const nsAString& aOther) : nsAString(aOther) {}
  using nsAString::operator=;
  nsString& operator=(const nsAString& aOther) {
    Assign(aOther);
    return *this;
  }
};
// All of these are aliases of just two classes, so a function cannot be overloaded on, say,
// nsCString and nsCAutoString.
typedef nsCString nsCAutoString;
typedef nsString nsAutoString;
typedef nsCString nsXPIDLCString;
typedef nsString nsXPIDLString;
typedef nsCString nsDependentCString;
typedef nsString nsDependentString;
typedef nsCString nsPromiseFlatCString;
typedef nsString nsPromiseFlatString;
typedef nsCString nsDependentCSubstring;
typedef nsString nsDependentSubstring;
typedef nsCString nsCStringContainer;
typedef nsString nsStringContainer;

// sizeof counts the terminator, so "abc" gives 4 - 1 = 3. The argument must be a real literal; for
// a pointer, sizeof would measure the pointer.
#define NS_LITERAL_CSTRING(s) nsDependentCString(s, PRUint32(sizeof(s) - 1))
// The adjacent u"" turns a plain literal into UTF-16. sizeof then counts bytes: "abc" takes 8, and
// 8 / 2 - 1 = 3 units.
#define NS_LITERAL_STRING(s) nsDependentString(u"" s, PRUint32(sizeof(u"" s) / 2 - 1))
#define NS_NAMED_LITERAL_CSTRING(name, s) const nsDependentCString name(s, PRUint32(sizeof(s) - 1))
#define NS_NAMED_LITERAL_STRING(name, s) const nsDependentString name(u"" s, PRUint32(sizeof(u"" s) / 2 - 1))

// No copy is needed because get() is always terminated. The result is the argument itself, so it
// must not be kept beyond the life of a temporary passed in.
inline const nsACString& PromiseFlatCString(const nsACString& aString) { return aString; }
inline const nsAString& PromiseFlatString(const nsAString& aString) { return aString; }
// One shared object, built on first use and alive until the program exits, so returning a
// reference to it is valid.
inline const nsACString& EmptyCString() {
  static const nsCString kEmpty;
  return kEmpty;
}
inline const nsAString& EmptyString() {
  static const nsString kEmpty;
  return kEmpty;
}

inline nsCString operator+(const nsACString& aA, const nsACString& aB) {
  nsCString r(aA);
  r.Append(aB);
  return r;
}
inline nsCString operator+(const nsACString& aA, const char* aB) {
  nsCString r(aA);
  r.Append(aB);
  return r;
}
inline nsCString operator+(const char* aA, const nsACString& aB) {
  nsCString r(aA);
  r.Append(aB);
  return r;
}
inline nsString operator+(const nsAString& aA, const nsAString& aB) {
  nsString r(aA);
  r.Append(aB);
  return r;
}

template <class CharT>
inline nsTAString<CharT> Substring(const nsTAString<CharT>& aString, PRUint32 aStart, PRUint32 aLength = PRUint32(-1)) {
  // substr throws for a start past the end, so such requests return an empty string here. The
  // length is clamped by substr: from "hello", start 3 and length 10 give "lo".
  if (aStart >= aString.Length()) return nsTAString<CharT>();
  return nsTAString<CharT>(aString.View().substr(aStart, aLength));
}
// aEnd points one past the last character, and both pointers must lie in the same buffer with
// aStart not after aEnd.
inline nsCString Substring(const char* aStart, const char* aEnd) { return nsCString(aStart, PRUint32(aEnd - aStart)); }
template <class CharT>
inline nsTAString<CharT> StringHead(const nsTAString<CharT>& aString, PRUint32 aCount) {
  return Substring(aString, 0, aCount);
}
template <class CharT>
inline nsTAString<CharT> StringTail(const nsTAString<CharT>& aString, PRUint32 aCount) {
  // Without the clamp the subtraction below would wrap for a count above the length. With "abc"
  // and 5, n is 3 and the whole string is returned.
  PRUint32 n = std::min(aCount, aString.Length());
  return Substring(aString, aString.Length() - n, n);
}
template <class CharT>
inline bool StringBeginsWith(const nsTAString<CharT>& aString, const nsTAString<CharT>& aPrefix) {
  // No length test is needed: substr clamps, and a string shorter than the prefix then compares
  // unequal.
  return aString.View().substr(0, aPrefix.Length()) == aPrefix.View();
}
template <class CharT>
inline bool StringEndsWith(const nsTAString<CharT>& aString, const nsTAString<CharT>& aSuffix) {
  // The length test has to come first. With lengths 3 and 5 the unsigned difference would wrap to
  // 4294967294 and substr would throw.
  return aString.Length() >= aSuffix.Length() &&
         aString.View().substr(aString.Length() - aSuffix.Length()) == aSuffix.View();
}

// Case-insensitive (ASCII) comparator object, for Equals(other, comparator).
struct nsCaseInsensitiveCStringComparator {};
// The comparator argument carries no data; its type alone selects this overload.
inline bool StringBeginsWith(const nsACString& aString, const nsACString& aPrefix, nsCaseInsensitiveCStringComparator) {
  return aString.Length() >= aPrefix.Length() && Substring(aString, 0, aPrefix.Length()).EqualsIgnoreCase(aPrefix);
}

// Encoding conversions. Malformed UTF-8 becomes U+FFFD per bad sequence;
// unpaired surrogates become U+FFFD. Lossy ASCII keeps the low byte.
void CopyUTF8toUTF16(const nsACString& aSource, nsAString& aDest);
void CopyUTF16toUTF8(const nsAString& aSource, nsACString& aDest);
void AppendUTF8toUTF16(const nsACString& aSource, nsAString& aDest);
void AppendUTF16toUTF8(const nsAString& aSource, nsACString& aDest);
void CopyASCIItoUTF16(const nsACString& aSource, nsAString& aDest);
void LossyCopyUTF16toASCII(const nsAString& aSource, nsACString& aDest);
void AppendASCIItoUTF16(const nsACString& aSource, nsAString& aDest);
void LossyAppendUTF16toASCII(const nsAString& aSource, nsACString& aDest);
bool IsUTF8(const nsACString& aString);
bool IsASCII(const nsACString& aString);
bool IsASCII(const nsAString& aString);

// Each conversion object is itself the converted string. The base part is already an empty string
// when the constructor body fills it. A get() pointer taken from a temporary dies with it, so name
// the object if the text is needed past the statement.
class NS_ConvertUTF8toUTF16 : public nsString {
 public:
  explicit NS_ConvertUTF8toUTF16(const nsACString& aSource) { CopyUTF8toUTF16(aSource, *this); }
  explicit NS_ConvertUTF8toUTF16(const char* aSource) { CopyUTF8toUTF16(nsCString(aSource), *this); }
};
class NS_ConvertUTF16toUTF8 : public nsCString {
 public:
  explicit NS_ConvertUTF16toUTF8(const nsAString& aSource) { CopyUTF16toUTF8(aSource, *this); }
  explicit NS_ConvertUTF16toUTF8(const PRUnichar* aSource) { CopyUTF16toUTF8(nsString(aSource), *this); }
};
class NS_ConvertASCIItoUTF16 : public nsString {
 public:
  explicit NS_ConvertASCIItoUTF16(const nsACString& aSource) { CopyASCIItoUTF16(aSource, *this); }
  // Widens byte by byte without decoding UTF-8, so a two-byte sequence becomes two separate units.
  // A null source leaves the string empty.
  explicit NS_ConvertASCIItoUTF16(const char* aSource) { AppendASCII(aSource); }
};
class NS_LossyConvertUTF16toASCII : public nsCString {
 public:
  explicit NS_LossyConvertUTF16toASCII(const nsAString& aSource) { LossyCopyUTF16toASCII(aSource, *this); }
  explicit NS_LossyConvertUTF16toASCII(const PRUnichar* aSource) { LossyCopyUTF16toASCII(nsString(aSource), *this); }
};
typedef NS_ConvertUTF8toUTF16 NS_ConvertUTF8toUCS2;
typedef NS_ConvertASCIItoUTF16 NS_ConvertASCIItoUCS2;

// Heap copies released with nsMemory::Free (free).
char* ToNewCString(const nsACString& aString);
char* ToNewCString(const nsAString& aString);  // lossy ASCII
// The result may instead be handed to Adopt on a string of the same width, which copies and frees
// it; it must then not be freed again.
char* ToNewUTF8String(const nsAString& aString);
PRUnichar* ToNewUnicode(const nsAString& aString);
PRUnichar* UTF8ToNewUnicode(const nsACString& aString);

#endif  // OV_PLATFORM_NSSTRING_H_
