/*
 * Wraps a simple URI and adds a parsed view of its path: a resource id and a list of query pairs.
 * Init hands the text to the inner URI, runs the resulting path through a lexical analyzer, and
 * Parse fills mResourceURI, mKeys and mValues, which the resource and query getters then read. The
 * nsIURI methods are forwarded to the inner URI and fail with NS_ERROR_NULL_POINTER until Init has
 * set it. A setter called that way changes the inner URI alone; the parsed fields stay as the last
 * Init left them.
 */
#include "protocol/src/ovURI.h"

#include "nsComponentManagerUtils.h"
#include "nsNetCID.h"
#include "ovILexicalAnalyzer.h"

#define OV_LOG_MODULE "protocol_handler"

NS_IMPL_ISUPPORTS(ovURI, ovIURI, nsIURI)

namespace {

struct Token {
  nsCString mText;
  PRUint32 mType = 0;
  bool Is(PRUint32 aType) const { return mType == aType; }
  bool IsSymbol(char aSymbol) const {
    // The length is tested before First, which needs a non-empty string.
    return mType == ovILexicalAnalyzer::SYMBOL && mText.Length() == 1 && mText.First() == aSymbol;
  }
};

nsresult Next(ovILexicalAnalyzer* aLexer, Token& aToken) {
  // Cleared first so that no text of the previous token is left over, whatever the analyzer
  // writes.
  aToken.mText.Truncate();
  return aLexer->NextToken(aToken.mText, &aToken.mType);
}

std::string Text(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

}  // namespace

NS_IMETHODIMP ovURI::Init(const nsACString& aText) {
  // The object can be initialised again, so the old results go first; otherwise pairs of the
  // former URI would mix with the new ones.
  mResourceURI.Truncate();
  mKeys.clear();
  mValues.clear();
  nsresult rv;
  nsCOMPtr<nsIURI> inner = do_CreateInstance(NS_SIMPLEURI_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = inner->SetSpec(aText);
  if (NS_FAILED(rv)) return rv;
  // Set only once the text was accepted, so a refused text leaves an earlier inner URI in place.
  mInner = inner;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  rv = mInner->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // Errors of the analyzer and of the grammar both come out as a malformed URI.
  if (NS_FAILED(Parse(lexer))) return NS_ERROR_MALFORMED_URI;
  return NS_OK;
}

// Path: up to two "/", the id (words, integers, ":"), then the end or "?"
// and key=value pairs joined by "&".
nsresult ovURI::Parse(ovILexicalAnalyzer* aLexer) {
  // The path "//track:12?from=a-b&n=3" gives the resource URI "ovelandi:track:12", the keys from
  // and n, and the values a-b and 3.
  Token token;
  nsresult rv = Next(aLexer, token);
  if (NS_FAILED(rv)) return rv;
  // No slash, one or two are accepted. A third is not skipped and fits neither the id nor what may
  // follow it, so the path is malformed.
  for (int slashes = 0; slashes < 2 && token.IsSymbol('/'); ++slashes) {
    rv = Next(aLexer, token);
    if (NS_FAILED(rv)) return rv;
  }
  nsCString id;
  while (token.Is(ovILexicalAnalyzer::WORD) || token.Is(ovILexicalAnalyzer::INTEGER) || token.IsSymbol(':')) {
    id.Append(token.mText);
    rv = Next(aLexer, token);
    if (NS_FAILED(rv)) return rv;
  }
  // An empty id is no error: the path "?a=1" parses and leaves mResourceURI empty.
  if (!id.IsEmpty()) {
    mResourceURI.AssignLiteral("ovelandi:");
    mResourceURI.Append(id);
  }
  if (token.Is(ovILexicalAnalyzer::END)) return NS_OK;
  if (!token.IsSymbol('?')) return NS_ERROR_MALFORMED_URI;
  for (;;) {
    rv = Next(aLexer, token);
    if (NS_FAILED(rv)) return rv;
    // A key is exactly one word, so an integer as key fails, and so does a path that ends right
    // after "?" or "&".
    if (!token.Is(ovILexicalAnalyzer::WORD)) return NS_ERROR_MALFORMED_URI;
    std::string key = Text(token.mText);
    rv = Next(aLexer, token);
    if (NS_FAILED(rv)) return rv;
    if (!token.IsSymbol('=')) return NS_ERROR_MALFORMED_URI;
    std::string value;
    for (;;) {
      rv = Next(aLexer, token);
      if (NS_FAILED(rv)) return rv;
      // A value is glued together from tokens until "&", a blank or the end. Other symbols belong
      // to it, "=" included, so "a=b=c" gives the key a with the value "b=c".
      const bool part = token.Is(ovILexicalAnalyzer::WORD) || token.Is(ovILexicalAnalyzer::INTEGER) ||
                        (token.Is(ovILexicalAnalyzer::SYMBOL) && !token.IsSymbol('&') && !token.IsSymbol(' '));
      if (!part) break;
      value.append(token.mText.BeginReading(), token.mText.Length());
    }
    // "a=" and "a=&b=1" are both malformed; a key can't stand without a value.
    if (value.empty()) return NS_ERROR_MALFORMED_URI;
    // Both lists grow together, and only when the pair is complete, so one index fits both. The
    // query getters rely on that.
    mKeys.push_back(std::move(key));
    mValues.push_back(std::move(value));
    if (token.Is(ovILexicalAnalyzer::END)) return NS_OK;
    if (!token.IsSymbol('&')) return NS_ERROR_MALFORMED_URI;
  }
}

NS_IMETHODIMP ovURI::GetResourceURI(nsACString& aResult) {
  aResult.Assign(mResourceURI);
  return NS_OK;
}

NS_IMETHODIMP ovURI::GetQueryKey(PRInt32 aIndex, nsACString& aResult) {
  // Indexes follow the order in the text. A caller can count up from 0 and stop at
  // NS_ERROR_INVALID_ARG.
  if (aIndex < 0 || size_t(aIndex) >= mKeys.size()) return NS_ERROR_INVALID_ARG;
  aResult.Assign(mKeys[size_t(aIndex)].data(), PRUint32(mKeys[size_t(aIndex)].size()));
  return NS_OK;
}

NS_IMETHODIMP ovURI::GetQueryValue(PRInt32 aIndex, nsACString& aResult) {
  if (aIndex < 0 || size_t(aIndex) >= mValues.size()) return NS_ERROR_INVALID_ARG;
  aResult.Assign(mValues[size_t(aIndex)].data(), PRUint32(mValues[size_t(aIndex)].size()));
  return NS_OK;
}

NS_IMETHODIMP ovURI::GetQueryValueByKey(const nsACString& aKey, nsACString& aResult) {
  for (size_t i = 0; i < mKeys.size(); ++i) {
    // The first match wins: for "a=1&a=2" the key a gives 1, and the second value is reached only
    // by its index.
    if (mKeys[i] == aKey.View()) {
      aResult.Assign(mValues[i].data(), PRUint32(mValues[i].size()));
      return NS_OK;
    }
  }
  return NS_ERROR_INVALID_ARG;
}

// nsIURI: the inner simple URI answers.
#define OV_URI_FORWARD(_call) \
  if (!mInner) return NS_ERROR_NULL_POINTER; \
  return mInner->_call

NS_IMETHODIMP ovURI::GetSpec(nsACString& aText) { OV_URI_FORWARD(GetSpec(aText)); }
NS_IMETHODIMP ovURI::SetSpec(const nsACString& aText) { OV_URI_FORWARD(SetSpec(aText)); }
NS_IMETHODIMP ovURI::GetPrePath(nsACString& aPrePath) { OV_URI_FORWARD(GetPrePath(aPrePath)); }
NS_IMETHODIMP ovURI::GetScheme(nsACString& aScheme) { OV_URI_FORWARD(GetScheme(aScheme)); }
NS_IMETHODIMP ovURI::SetScheme(const nsACString& aScheme) { OV_URI_FORWARD(SetScheme(aScheme)); }
NS_IMETHODIMP ovURI::GetUserPass(nsACString& aUserPass) { OV_URI_FORWARD(GetUserPass(aUserPass)); }
NS_IMETHODIMP ovURI::SetUserPass(const nsACString& aUserPass) { OV_URI_FORWARD(SetUserPass(aUserPass)); }
NS_IMETHODIMP ovURI::GetUsername(nsACString& aUsername) { OV_URI_FORWARD(GetUsername(aUsername)); }
NS_IMETHODIMP ovURI::SetUsername(const nsACString& aUsername) { OV_URI_FORWARD(SetUsername(aUsername)); }
NS_IMETHODIMP ovURI::GetPassword(nsACString& aPassword) { OV_URI_FORWARD(GetPassword(aPassword)); }
NS_IMETHODIMP ovURI::SetPassword(const nsACString& aPassword) { OV_URI_FORWARD(SetPassword(aPassword)); }
NS_IMETHODIMP ovURI::GetHostPort(nsACString& aHostPort) { OV_URI_FORWARD(GetHostPort(aHostPort)); }
NS_IMETHODIMP ovURI::SetHostPort(const nsACString& aHostPort) { OV_URI_FORWARD(SetHostPort(aHostPort)); }
NS_IMETHODIMP ovURI::GetHost(nsACString& aHost) { OV_URI_FORWARD(GetHost(aHost)); }
NS_IMETHODIMP ovURI::SetHost(const nsACString& aHost) { OV_URI_FORWARD(SetHost(aHost)); }
NS_IMETHODIMP ovURI::GetPort(PRInt32* aPort) { OV_URI_FORWARD(GetPort(aPort)); }
NS_IMETHODIMP ovURI::SetPort(PRInt32 aPort) { OV_URI_FORWARD(SetPort(aPort)); }
NS_IMETHODIMP ovURI::GetPath(nsACString& aPath) { OV_URI_FORWARD(GetPath(aPath)); }
NS_IMETHODIMP ovURI::SetPath(const nsACString& aPath) { OV_URI_FORWARD(SetPath(aPath)); }
NS_IMETHODIMP ovURI::Equals(nsIURI* aOther, PRBool* aResult) { OV_URI_FORWARD(Equals(aOther, aResult)); }
NS_IMETHODIMP ovURI::SchemeIs(const char* aScheme, PRBool* aResult) { OV_URI_FORWARD(SchemeIs(aScheme, aResult)); }
// The copy is made by the inner URI, so it does not carry the parsed id and pairs.
NS_IMETHODIMP ovURI::Clone(nsIURI** aResult) { OV_URI_FORWARD(Clone(aResult)); }
NS_IMETHODIMP ovURI::Resolve(const nsACString& aRelativePath, nsACString& aResult) {
  OV_URI_FORWARD(Resolve(aRelativePath, aResult));
}
NS_IMETHODIMP ovURI::GetAsciiSpec(nsACString& aAsciiSpec) { OV_URI_FORWARD(GetAsciiSpec(aAsciiSpec)); }
NS_IMETHODIMP ovURI::GetAsciiHost(nsACString& aAsciiHost) { OV_URI_FORWARD(GetAsciiHost(aAsciiHost)); }
NS_IMETHODIMP ovURI::GetOriginCharset(nsACString& aOriginCharset) { OV_URI_FORWARD(GetOriginCharset(aOriginCharset)); }
