// Percent-escaping of URL text.
//
// nsEscape/nsUnescape are the old C-string forms: nsEscape returns a new
// string (free with nsMemory::Free) in which every byte outside the mask's
// set is "%" and two upper-case hex digits. nsUnescape decodes in place;
// nsUnescapeCount returns the decoded length, which counts embedded NULs.
//
// NS_EscapeURL/NS_UnescapeURL work per URL component: a byte is escaped when
// the component (esc_* flag) does not allow it as it stands. An existing
// "%XX" is left alone unless esc_Forced is given. They append to aResult
// and return true only when they changed something (or always copy with
// esc_AlwaysCopy); the string forms answer aResult when escaping happened,
// else the input itself.
#ifndef OV_PLATFORM_NSESCAPE_H_
#define OV_PLATFORM_NSESCAPE_H_

#include "nsString.h"
#include "nscore.h"

typedef enum {
  url_All = 0,             // every byte but letters and digits
  url_XAlphas = 1u << 0,   // keeps letters, digits, "*", "-", ".", "_"
  url_XPAlphas = 1u << 1,  // as url_XAlphas plus "+" and "/"; a space becomes "+"
  url_Path = 1u << 2       // as url_XAlphas plus "/" and "@"
} nsEscapeMask;

char* nsEscape(const char* aStr, nsEscapeMask aMask);
char* nsUnescape(char* aStr);
PRInt32 nsUnescapeCount(char* aStr);

enum EscapeMask {
  esc_Scheme = 1u << 0,
  esc_Username = 1u << 1,
  esc_Password = 1u << 2,
  esc_Host = 1u << 3,
  esc_Directory = 1u << 4,
  esc_FileBaseName = 1u << 5,
  esc_FileExtension = 1u << 6,
  esc_FilePath = esc_Directory | esc_FileBaseName | esc_FileExtension,
  esc_Param = 1u << 7,
  esc_Query = 1u << 8,
  esc_Ref = 1u << 9,
  // Only what no component may hold: controls, space, non-ASCII and the
  // characters "\"<>\\^`{|}".
  esc_Minimal = esc_Scheme | esc_Username | esc_Password | esc_Host | esc_FilePath | esc_Param |
                esc_Query | esc_Ref,
  esc_Forced = 1u << 10,        // escape "%" too (the text is not yet escaped)
  esc_OnlyASCII = 1u << 11,     // leave bytes >= 0x80 alone
  esc_OnlyNonASCII = 1u << 12,  // escape only bytes >= 0x80
  esc_AlwaysCopy = 1u << 13,
  esc_Colon = 1u << 14,        // escape ":" as well
  esc_SkipControl = 1u << 15   // leave controls alone (unescaping: do not decode them)
};

bool NS_EscapeURL(const char* aStr, PRInt32 aLength, PRUint32 aFlags, nsACString& aResult);
bool NS_UnescapeURL(const char* aStr, PRInt32 aLength, PRUint32 aFlags, nsACString& aResult);

inline const nsACString& NS_EscapeURL(const nsACString& aStr, PRUint32 aFlags, nsACString& aResult) {
  if (NS_EscapeURL(aStr.BeginReading(), PRInt32(aStr.Length()), aFlags, aResult)) return aResult;
  return aStr;
}
inline const nsACString& NS_UnescapeURL(const nsACString& aStr, PRUint32 aFlags, nsACString& aResult) {
  if (NS_UnescapeURL(aStr.BeginReading(), PRInt32(aStr.Length()), aFlags, aResult)) return aResult;
  return aStr;
}
// Decodes aStr in place.
inline void NS_UnescapeURL(nsACString& aStr) {
  nsCString out;
  if (NS_UnescapeURL(aStr.BeginReading(), PRInt32(aStr.Length()), 0, out)) aStr.Assign(out);
}

#endif  // OV_PLATFORM_NSESCAPE_H_
