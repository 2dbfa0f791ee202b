/*
 * Holds a URI that has no hierarchy as two strings: the scheme in lower case and all text after
 * the colon. SetSpec is the parser, and SetPath goes back through it, so both apply the same
 * filtering and escaping; GetSpec joins the parts again. An empty scheme marks an object that has
 * not been set up: its spec reads as empty, and SetPath and Resolve refuse to work. Calls about
 * users, hosts and ports fail.
 */
#include "nsSimpleURI.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsPlatformComponents.h"
#include "nsURLParser.h"

#define OV_LOG_MODULE "netwerk"

namespace {

void Assign(nsACString& aOut, const std::string& aText) { aOut.Assign(aText.data(), PRUint32(aText.size())); }

// Turns control bytes and bytes from 0x7F up into percent escapes, so 0xE9 becomes %E9. A percent
// sign passes through, which keeps existing escapes from being escaped twice.
std::string EscapeUnprintable(std::string_view aText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aText.size());
  for (char ch : aText) {
    // Where char is signed, 0xE9 would be negative and index kHex out of range without this cast.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsSimpleURI, nsIURI)

NS_IMETHODIMP nsSimpleURI::GetSpec(nsACString& aSpec) {
  Assign(aSpec, mScheme.empty() ? std::string() : mScheme + ":" + mPath);
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::SetSpec(const nsACString& aSpec) {
  std::string filtered = nsURLParser::Filter(aSpec.View());
  size_t schemeLength = nsURLParser::SchemeLength(filtered);
  // Nothing has been stored yet, so a rejected text leaves the old value in place.
  if (!schemeLength) return NS_ERROR_MALFORMED_URI;
  mScheme = filtered.substr(0, schemeLength);
  for (char& c : mScheme)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  // The 1 skips the colon: for data:abc the scheme length is 4 and the path starts at 5.
  mPath = EscapeUnprintable(std::string_view(filtered).substr(schemeLength + 1));
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::GetPrePath(nsACString& aPrePath) {
  Assign(aPrePath, mScheme.empty() ? std::string() : mScheme + ":");
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::GetScheme(nsACString& aScheme) {
  Assign(aScheme, mScheme);
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::SetScheme(const nsACString& aScheme) {
  if (!nsURLParser::IsValidScheme(aScheme.View())) return NS_ERROR_MALFORMED_URI;
  mScheme.assign(aScheme.View());
  for (char& c : mScheme)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return NS_OK;
}

// No authority: the user, host and port parts do not exist.
NS_IMETHODIMP nsSimpleURI::GetUserPass(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::SetUserPass(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::GetUsername(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::SetUsername(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::GetPassword(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::SetPassword(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::GetHostPort(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::SetHostPort(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::GetHost(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::SetHost(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::GetPort(PRInt32*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsSimpleURI::SetPort(PRInt32) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsSimpleURI::GetPath(nsACString& aPath) {
  Assign(aPath, mPath);
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::SetPath(const nsACString& aPath) {
  // Without a scheme the text would start with a colon and could not be parsed.
  NS_ENSURE_STATE(!mScheme.empty());
  // Through the URL text, so that a path reads back the way a URL text would.
  nsCString urlText(mScheme.c_str());
  urlText.Append(':');
  urlText.Append(aPath);
  return SetSpec(urlText);
}

// Compares whole specs. An object without a scheme equals nothing, itself included.
NS_IMETHODIMP nsSimpleURI::Equals(nsIURI* aOther, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  NS_ENSURE_ARG_POINTER(aOther);
  nsCString other, mine;
  nsresult rv = aOther->GetSpec(other);
  if (NS_FAILED(rv)) return rv;
  GetSpec(mine);
  *aResult = !mine.IsEmpty() && mine == other;
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::SchemeIs(const char* aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  if (!aScheme || strlen(aScheme) != mScheme.size()) return NS_OK;
  for (size_t i = 0; i < mScheme.size(); ++i) {
    char c = aScheme[i];
    // mScheme is stored in lower case, so the argument alone needs folding.
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != mScheme[i]) return NS_OK;
  }
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::Clone(nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsSimpleURI* clone = new (std::nothrow) nsSimpleURI();
  NS_ENSURE_TRUE(clone, NS_ERROR_OUT_OF_MEMORY);
  // Both parts were normalised when they were set, so they are copied without parsing.
  clone->mScheme = mScheme;
  clone->mPath = mPath;
  NS_ADDREF(*aResult = clone);
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::Resolve(const nsACString& aRelativePath, nsACString& aResult) {
  if (mScheme.empty()) return NS_ERROR_NOT_INITIALIZED;
  std::string filtered = nsURLParser::Filter(aRelativePath.View());
  if (nsURLParser::SchemeLength(filtered)) {
    // An absolute URL is returned as filtered; its scheme is not lowered and nothing is escaped
    // here.
    Assign(aResult, filtered);
    return NS_OK;
  }
  // Without hierarchy only a reference to a fragment (or none) has a
  // meaning: it replaces the fragment.
  if (filtered.empty() || filtered[0] == '#') {
    // For mailto:a#x, the reference #y gives mailto:a#y and an empty one gives mailto:a. When
    // there is no #, find returns npos and substr keeps the whole path.
    std::string base = mScheme + ":" + mPath.substr(0, mPath.find('#'));
    Assign(aResult, base + filtered);
    return NS_OK;
  }
  return NS_ERROR_MALFORMED_URI;
}

// The plain spec serves here, as EscapeUnprintable has left nothing but printable ASCII in the
// path.
NS_IMETHODIMP nsSimpleURI::GetAsciiSpec(nsACString& aAsciiSpec) { return GetSpec(aAsciiSpec); }
NS_IMETHODIMP nsSimpleURI::GetAsciiHost(nsACString&) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsSimpleURI::GetOriginCharset(nsACString& aOriginCharset) {
  aOriginCharset.Truncate();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsSimpleURI)
NS_PLATFORM_COMPONENT(SimpleURI, "Simple URI", NS_SIMPLEURI_CID, "@mozilla.org/network/simple-uri;1",
                      nsSimpleURIConstructor);
