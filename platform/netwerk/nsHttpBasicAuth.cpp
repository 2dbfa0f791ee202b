/*
 * Builds the value of a Basic authorization header from a user name and password.
 * GenerateCredentials checks the challenge, converts both texts to UTF-8 in secret buffers, joins
 * them with a colon and encodes the result into a string that the caller must free. No state is
 * kept between calls, so the session and continuation arguments are ignored.
 */
#include "nsHttpBasicAuth.h"

#include <cstring>

#include "nsMemory.h"
#include "nsPlatformComponents.h"
#include "nsSecretBuffer.h"
#include "nsString.h"

#include <plbase64.h>

#define OV_LOG_MODULE "netwerk"

NS_IMPL_THREADSAFE_ISUPPORTS1(nsHttpBasicAuth, nsIHttpAuthenticator)

NS_IMETHODIMP
nsHttpBasicAuth::ChallengeReceived(nsIHttpChannel*, const char* aChallenge, PRBool, nsISupports**, nsISupports**,
                                   PRBool* aInvalidatesIdentity) {
  NS_ENSURE_ARG_POINTER(aChallenge);
  NS_ENSURE_ARG_POINTER(aInvalidatesIdentity);
  // A Basic challenge after credentials were sent means they were refused.
  *aInvalidatesIdentity = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP
nsHttpBasicAuth::GenerateCredentials(nsIHttpChannel*, const char* aChallenge, PRBool, const PRUnichar*,
                                     const PRUnichar* aUser, const PRUnichar* aPassword, nsISupports**,
                                     nsISupports**, char** aResult) {
  NS_ENSURE_ARG_POINTER(aChallenge);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // The scheme name must end after five letters: "Basic realm=x" and "BASIC" pass, "Basically"
  // does not. Index 5 is read only after five letters have matched, so it is at most the
  // terminator.
  if (strncasecmp(aChallenge, "basic", 5) != 0 || (aChallenge[5] && aChallenge[5] != ' '))
    return NS_ERROR_UNEXPECTED;
  nsSecretBuffer user, password;
  // A null user or password counts as empty.
  if (aUser) NS_CopyUTF16toSecretUTF8(aUser, std::char_traits<char16_t>::length(aUser), user);
  if (aPassword) NS_CopyUTF16toSecretUTF8(aPassword, std::char_traits<char16_t>::length(aPassword), password);
  // The user-id cannot hold a colon: the proxy would split it wrongly.
  if (std::memchr(user.CString(), ':', user.Length())) return NS_ERROR_INVALID_ARG;
  nsSecretBuffer plain;
  // Room for both texts and the colon is set aside at once, so the appends need not grow the
  // buffer.
  plain.Reserve(user.Length() + 1 + password.Length());
  plain.Append(user.CString(), user.Length());
  plain.Append(':');
  plain.Append(password.CString(), password.Length());
  // Base64 writes four characters for every three bytes begun: 3 bytes give 4, and 4 bytes give (4
  // + 2) / 3 * 4 = 8, padding included.
  const size_t encodedLength = (plain.Length() + 2) / 3 * 4;
  const size_t prefix = sizeof("Basic ") - 1;
  char* result = static_cast<char*>(nsMemory::Alloc(prefix + encodedLength + 1));
  NS_ENSURE_TRUE(result, NS_ERROR_OUT_OF_MEMORY);
  std::memcpy(result, "Basic ", prefix);
  if (plain.Length())
    PL_Base64Encode(plain.CString(), PRUint32(plain.Length()), result + prefix);
  // PL_Base64Encode does not terminate a buffer supplied by its caller, so the NUL is added here.
  result[prefix + encodedLength] = '\0';
  *aResult = result;
  return NS_OK;
}

NS_IMETHODIMP
nsHttpBasicAuth::GetAuthFlags(PRUint32* aFlags) {
  NS_ENSURE_ARG_POINTER(aFlags);
  *aFlags = REQUEST_BASED | REUSABLE_CREDENTIALS | REUSABLE_CHALLENGE;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsHttpBasicAuth)
NS_PLATFORM_COMPONENT(HttpBasicAuth, "HTTP Basic Authenticator", NS_HTTPBASICAUTH_CID,
                      NS_HTTP_AUTHENTICATOR_CONTRACTID_PREFIX "basic", nsHttpBasicAuthConstructor);
