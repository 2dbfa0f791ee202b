/*
 * Answers HTTP Digest challenges. ParseChallenge turns the header text into an nsDigestChallenge.
 * ChallengeReceived uses that to tell whether the identity failed, while GenerateCredentials joins
 * it with the channel's method and target, a fresh cnonce and the user's name and password, and
 * lets BuildResponse hash and format the header value. The object holds no data of its own: what
 * carries over between requests is the nonce count in the session state, which the caller has to
 * pass back in. Hashing and random numbers need NSS to be initialised first; parsing does not.
 */
#include "nsHttpDigestAuth.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsIHttpChannel.h"
#include "nsISupportsPrimitives.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

#include <nss.h>
#include <pk11pub.h>

#define OV_LOG_MODULE "netwerk"

NS_IMPL_THREADSAFE_ISUPPORTS1(nsHttpDigestAuth, nsIHttpAuthenticator)

namespace {

bool EqualsIgnoreCase(std::string_view aOne, std::string_view aOther) {
  if (aOne.size() != aOther.size()) return false;
  for (size_t i = 0; i < aOne.size(); ++i) {
    if (std::tolower((unsigned char)aOne[i]) != std::tolower((unsigned char)aOther[i])) return false;
  }
  return true;
}

// The range test comes first for a reason: strchr also finds the terminating NUL, so a zero byte
// would otherwise be taken for a separator match rather than be ruled out by its value.
bool IsTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

void SkipBlanks(std::string_view aText, size_t& aPos) {
  while (aPos < aText.size() && (aText[aPos] == ' ' || aText[aPos] == '\t')) ++aPos;
}

// Lower-case hex of MD5 over aData.
bool Md5Hex(std::string_view aData, char aHex[33]) {
  unsigned char digest[16];
  if (PK11_HashBuf(SEC_OID_MD5, digest, reinterpret_cast<const unsigned char*>(aData.data()),
                   PRInt32(aData.size())) != SECSuccess)
    return false;
  // Size 3 leaves room for two digits and a NUL. Each round overwrites the NUL of the one before,
  // and the last lands in aHex[32], hence the 33-byte buffers of the callers.
  for (int i = 0; i < 16; ++i) std::snprintf(aHex + 2 * i, 3, "%02x", digest[i]);
  return true;
}

// A quoted-string value: backslash and double quote escaped.
void AppendQuoted(std::string& aOut, std::string_view aValue) {
  aOut += '"';
  for (char c : aValue) {
    if (c == '"' || c == '\\') aOut += '\\';
    aOut += c;
  }
  aOut += '"';
}

// The explicit length 3 makes the NUL part of the searched set; a plain literal would end before
// it.
bool HasLineBreak(std::string_view aText) {
  return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Walks the text once with pos: the scheme word, then name=value pairs. aOut is reset first, so
// nothing of an earlier challenge survives, but after a failure it may be partly filled and must
// not be used.
nsresult nsHttpDigestAuth::ParseChallenge(std::string_view aChallenge, nsDigestChallenge& aOut) {
  aOut = nsDigestChallenge();
  size_t pos = 0;
  SkipBlanks(aChallenge, pos);
  if (aChallenge.size() - pos < 6 || !EqualsIgnoreCase(aChallenge.substr(pos, 6), "digest")) return NS_ERROR_INVALID_ARG;
  pos += 6;
  // The scheme word has to end here, so "Digestive" is refused while a bare "Digest" gets through
  // to the nonce check.
  if (pos < aChallenge.size() && aChallenge[pos] != ' ' && aChallenge[pos] != '\t') return NS_ERROR_INVALID_ARG;
  bool haveNonce = false;
  for (;;) {
    SkipBlanks(aChallenge, pos);
    // Empty list elements are legal in HTTP lists, so runs of commas such as ", ,realm=x" are
    // skipped.
    while (pos < aChallenge.size() && aChallenge[pos] == ',') {
      ++pos;
      SkipBlanks(aChallenge, pos);
    }
    if (pos >= aChallenge.size()) break;
    size_t nameStart = pos;
    while (pos < aChallenge.size() && IsTokenChar((unsigned char)aChallenge[pos])) ++pos;
    std::string_view name = aChallenge.substr(nameStart, pos - nameStart);
    if (name.empty()) return NS_ERROR_INVALID_ARG;
    SkipBlanks(aChallenge, pos);
    if (pos >= aChallenge.size() || aChallenge[pos] != '=') return NS_ERROR_INVALID_ARG;
    ++pos;
    SkipBlanks(aChallenge, pos);
    std::string value;
    if (pos < aChallenge.size() && aChallenge[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < aChallenge.size()) {
        char c = aChallenge[pos++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash as the last character has nothing to escape; without this test the next
          // read would run past the end.
          if (pos >= aChallenge.size()) return NS_ERROR_INVALID_ARG;
          c = aChallenge[pos++];
        }
        value += c;
      }
      if (!closed) return NS_ERROR_INVALID_ARG;
    } else {
      size_t valueStart = pos;
      while (pos < aChallenge.size() && IsTokenChar((unsigned char)aChallenge[pos])) ++pos;
      value = std::string(aChallenge.substr(valueStart, pos - valueStart));
      if (value.empty()) return NS_ERROR_INVALID_ARG;
    }
    SkipBlanks(aChallenge, pos);
    // After a value only a comma or the end may follow. This also catches an unquoted value that
    // stopped at a non-token character, such as a=b/c.
    if (pos < aChallenge.size() && aChallenge[pos] != ',') return NS_ERROR_INVALID_ARG;
    // Checked on the unescaped value, because realm, nonce and opaque are echoed into a request
    // header, where a line break would start a new header line. It applies to unknown parameters
    // too.
    if (HasLineBreak(value)) return NS_ERROR_INVALID_ARG;
    // Names match in any case. A repeated realm, nonce, opaque, algorithm or stale overwrites the
    // earlier one, repeated qop lists add up, and unknown names are ignored.
    if (EqualsIgnoreCase(name, "realm")) {
      aOut.realm = value;
    } else if (EqualsIgnoreCase(name, "nonce")) {
      aOut.nonce = value;
      haveNonce = true;
    } else if (EqualsIgnoreCase(name, "opaque")) {
      aOut.opaque = value;
      aOut.hasOpaque = true;
    } else if (EqualsIgnoreCase(name, "algorithm")) {
      aOut.algorithm = value;
    } else if (EqualsIgnoreCase(name, "stale")) {
      aOut.stale = EqualsIgnoreCase(value, "true");
    } else if (EqualsIgnoreCase(name, "qop")) {
      size_t start = 0;
      // For "auth,auth-int" (13 characters) the first round takes 0 to 4 and sets start to 5, the
      // second takes the rest and sets start to 14, which ends the loop. The <= lets a trailing
      // comma yield one empty item, which sets no flag.
      while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string_view one(value.data() + start, comma - start);
        while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
        while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
        if (EqualsIgnoreCase(one, "auth"))
          aOut.qopAuth = true;
        else if (!one.empty())
          aOut.qopOther = true;
        start = comma + 1;
      }
    }
  }
  // Presence is tracked apart from the value, so nonce="" passes and a missing nonce does not.
  if (!haveNonce) return NS_ERROR_INVALID_ARG;
  if (aOut.algorithm.empty() || EqualsIgnoreCase(aOut.algorithm, "MD5")) {
    aOut.sess = false;
  } else if (EqualsIgnoreCase(aOut.algorithm, "MD5-sess")) {
    aOut.sess = true;
  } else {
    return NS_ERROR_INVALID_ARG;
  }
  // From here on qopOther means that "auth" was not among the offers, which is what BuildResponse
  // tests.
  if (aOut.qopAuth) aOut.qopOther = false;
  return NS_OK;
}

nsresult nsHttpDigestAuth::BuildResponse(const nsDigestChallenge& aChallenge, const nsDigestRequest& aRequest,
                                         std::string_view aUser, const nsSecretBuffer& aPassword,
                                         std::string& aOut) {
  // Only "auth-int" or unknown qualities: nothing this side can answer.
  if (aChallenge.qopOther && !aChallenge.qopAuth) return NS_ERROR_INVALID_ARG;
  // These three come from the caller and end up in the header line; realm, nonce and opaque had
  // the same check in ParseChallenge.
  if (HasLineBreak(aUser) || HasLineBreak(aRequest.uri) || HasLineBreak(aRequest.cnonce)) return NS_ERROR_INVALID_ARG;
  char ha1[33], ha2[33], response[33];
  {
    // user:realm:password goes through a secret buffer of its own, in a block that ends its life
    // right after hashing. The 2 in the reserved size is for the colons.
    nsSecretBuffer a1;
    a1.Reserve(aUser.size() + aChallenge.realm.size() + aPassword.Length() + 2);
    a1.Append(aUser.data(), aUser.size());
    a1.Append(':');
    a1.Append(aChallenge.realm.data(), aChallenge.realm.size());
    a1.Append(':');
    a1.Append(aPassword.CString(), aPassword.Length());
    if (!Md5Hex(a1.View(), ha1)) return NS_ERROR_FAILURE;
  }
  // The session variant hashes the first digest again with both nonces. ha1 is copied into the
  // string before Md5Hex writes the new digest over it.
  if (aChallenge.sess) {
    std::string a1 = std::string(ha1) + ":" + aChallenge.nonce + ":" + aRequest.cnonce;
    if (!Md5Hex(a1, ha1)) return NS_ERROR_FAILURE;
  }
  if (!Md5Hex(aRequest.method + ":" + aRequest.uri, ha2)) return NS_ERROR_FAILURE;
  char nc[9];
  // The count goes out as eight hex digits, so 10 becomes "0000000a"; the ninth byte holds the
  // NUL. The same text must be hashed and sent, or the server computes another digest.
  std::snprintf(nc, sizeof(nc), "%08x", unsigned(aRequest.nonceCount));
  // The hashed text is ha1:nonce:ha2 without a quality of protection, and
  // ha1:nonce:nc:cnonce:auth:ha2 with "auth".
  std::string kd = std::string(ha1) + ":" + aChallenge.nonce + ":";
  if (aChallenge.qopAuth) kd += std::string(nc) + ":" + aRequest.cnonce + ":auth:";
  kd += ha2;
  nsSecretBuffer::Wipe(ha1, sizeof(ha1));
  // The outcome is kept in a variable so that kd, which contains ha1, is wiped before the failure
  // return as well.
  bool hashed = Md5Hex(kd, response);
  nsSecretBuffer::Wipe(kd.data(), kd.size());
  if (!hashed) return NS_ERROR_FAILURE;

  // Built in a local string, so aOut stays untouched on the failure returns above.
  std::string out = "Digest username=";
  AppendQuoted(out, aUser);
  out += ", realm=";
  AppendQuoted(out, aChallenge.realm);
  out += ", nonce=";
  AppendQuoted(out, aChallenge.nonce);
  out += ", uri=";
  AppendQuoted(out, aRequest.uri);
  // The algorithm is named only if the challenge named one, and in canonical spelling rather than
  // as received.
  if (!aChallenge.algorithm.empty()) out += ", algorithm=" + std::string(aChallenge.sess ? "MD5-sess" : "MD5");
  out += ", response=\"" + std::string(response) + "\"";
  if (aChallenge.hasOpaque) {
    out += ", opaque=";
    AppendQuoted(out, aChallenge.opaque);
  }
  if (aChallenge.qopAuth) {
    out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=";
    AppendQuoted(out, aRequest.cnonce);
  }
  aOut = std::move(out);
  return NS_OK;
}

// Works from the challenge text alone. An unparsable challenge returns the error and leaves
// aInvalidatesIdentity unset.
NS_IMETHODIMP
nsHttpDigestAuth::ChallengeReceived(nsIHttpChannel*, const char* aChallenge, PRBool, nsISupports**, nsISupports**,
                                    PRBool* aInvalidatesIdentity) {
  NS_ENSURE_ARG_POINTER(aChallenge);
  NS_ENSURE_ARG_POINTER(aInvalidatesIdentity);
  nsDigestChallenge challenge;
  nsresult rv = ParseChallenge(aChallenge, challenge);
  if (NS_FAILED(rv)) return rv;
  // A stale nonce: the password was right, only the nonce expired.
  *aInvalidatesIdentity = challenge.stale ? PR_FALSE : PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP
nsHttpDigestAuth::GenerateCredentials(nsIHttpChannel* aChannel, const char* aChallenge, PRBool, const PRUnichar*,
                                      const PRUnichar* aUser, const PRUnichar* aPassword,
                                      nsISupports** aSessionState, nsISupports**, char** aResult) {
  NS_ENSURE_ARG_POINTER(aChannel);
  NS_ENSURE_ARG_POINTER(aChallenge);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!NSS_IsInitialized()) return NS_ERROR_NOT_INITIALIZED;
  nsDigestChallenge challenge;
  nsresult rv = ParseChallenge(aChallenge, challenge);
  if (NS_FAILED(rv)) return rv;

  nsDigestRequest request;
  nsCString method;
  rv = aChannel->GetRequestMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  request.method = method.get();
  nsCOMPtr<nsIURI> uri;
  rv = aChannel->GetURI(getter_AddRefs(uri));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(uri, NS_ERROR_UNEXPECTED);
  nsCString target;
  // A CONNECT names its authority, every other method its path.
  rv = request.method == "CONNECT" ? uri->GetHostPort(target) : uri->GetPath(target);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = -1;
  if (request.method == "CONNECT" && NS_SUCCEEDED(uri->GetPort(&port)) && port == -1) {
    // The URI left out its scheme's default port; the request line has it.
    PRBool https = PR_FALSE;
    uri->SchemeIs("https", &https);
    // The host "example.org" becomes "example.org:443" for an https URI. The digest covers this
    // text, so it has to equal the target in the request line.
    target.Append(https ? ":443" : ":80");
  }
  request.uri = target.get();

  unsigned char random[16];
  // A new cnonce is drawn for each call: 16 random bytes, written as 32 hex digits.
  if (PK11_GenerateRandom(random, sizeof(random)) != SECSuccess) return NS_ERROR_FAILURE;
  char cnonce[33];
  for (int i = 0; i < 16; ++i) std::snprintf(cnonce + 2 * i, 3, "%02x", random[i]);
  request.cnonce = cnonce;

  // The count of this nonce, carried on in the session state.
  nsCOMPtr<nsISupportsCString> state;
  if (aSessionState && *aSessionState) state = do_QueryInterface(*aSessionState);
  if (state) {
    nsCString kept;
    state->GetData(kept);
    unsigned long count = 0;
    const char* text = kept.get();
    char* end = nullptr;
    count = std::strtoul(text, &end, 10);
    // With "7 abc" kept, strtoul stops at the blank, end + 1 is "abc", and if the challenge still
    // has that nonce the count becomes 8. Any other nonce, or text of another form, leaves the
    // default of 1. The upper bound keeps count + 1 within 32 bits.
    if (end && *end == ' ' && challenge.nonce == end + 1 && count < 0xFFFFFFFFul) request.nonceCount = PRUint32(count + 1);
  }

  nsSecretBuffer user, password;
  if (aUser) NS_CopyUTF16toSecretUTF8(aUser, std::char_traits<char16_t>::length(aUser), user);
  if (aPassword) NS_CopyUTF16toSecretUTF8(aPassword, std::char_traits<char16_t>::length(aPassword), password);
  std::string value;
  rv = BuildResponse(challenge, request, user.View(), password, value);
  if (NS_FAILED(rv)) return rv;

  // The count is stored only after the response was built, so a failed attempt does not use one
  // up.
  if (aSessionState) {
    if (!state) {
      state = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      // A session object of another type is dropped here; the caller's slot then owns a reference
      // to the new string.
      NS_IF_RELEASE(*aSessionState);
      NS_ADDREF(*aSessionState = state);
    }
    // Ten digits, the blank and the NUL need 12 bytes at most.
    char count[16];
    std::snprintf(count, sizeof(count), "%u ", unsigned(request.nonceCount));
    state->SetData(nsCString(std::string(count) + challenge.nonce));
  }
  // The caller owns the result, so it comes from the XPCOM allocator, with one byte more for the
  // NUL.
  char* result = static_cast<char*>(nsMemory::Alloc(value.size() + 1));
  NS_ENSURE_TRUE(result, NS_ERROR_OUT_OF_MEMORY);
  std::memcpy(result, value.c_str(), value.size() + 1);
  nsSecretBuffer::Wipe(value.data(), value.size());
  *aResult = result;
  return NS_OK;
}

NS_IMETHODIMP
nsHttpDigestAuth::GetAuthFlags(PRUint32* aFlags) {
  NS_ENSURE_ARG_POINTER(aFlags);
  // Each request counts the nonce on: a response is never sent twice.
  *aFlags = REQUEST_BASED | REUSABLE_CHALLENGE;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsHttpDigestAuth)
NS_PLATFORM_COMPONENT(HttpDigestAuth, "HTTP Digest Authenticator", NS_HTTPDIGESTAUTH_CID,
                      NS_HTTP_AUTHENTICATOR_CONTRACTID_PREFIX "digest", nsHttpDigestAuthConstructor);
