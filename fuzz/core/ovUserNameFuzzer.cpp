// Identities from outside (peers, hubs, invitations) through Parse,
// Validate, IsInDomain and ComposeName. Besides not crashing: a name that
// validates fits the identity limit, a domain is always in itself, and a
// truncated composition of valid UTF-8 is at most 64 bytes of valid UTF-8.
// Input: the identity, optionally followed by a NUL and a local part.
#include <cstdint>
#include <string>

#include "BagsFuzzSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsString.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bagsfuzz::StartPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string input(reinterpret_cast<const char*>(aData), aSize);
  std::string identity = input, local = "local";
  size_t nul = input.find('\0');
  if (nul != std::string::npos) {
    identity = input.substr(0, nul);
    local = input.substr(nul + 1);
  }
  nsCOMPtr<ovIUserNameUtil> util = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID);
  if (!util) __builtin_trap();
  nsresult parsed = util->Parse(nsCString(identity));
  nsCString name, domain, full;
  util->GetName(name);
  util->GetDomain(domain);
  util->GetFullId(full);

  if (NS_SUCCEEDED(util->Validate())) {
    PRInt64 limit = domain.IsEmpty() ? OV_USER_ID_MAX_LENGTH : OV_USER_ID_MAX_LENGTH - PRInt64(domain.Length()) - 1;
    if (PRInt64(name.Length()) > limit) __builtin_trap();
  }
  if (NS_SUCCEEDED(parsed) && !domain.IsEmpty()) {
    if (NS_FAILED(util->IsInDomain(domain))) __builtin_trap();
    // Every proper suffix after a dot is a parent domain.
    PRInt32 dot = domain.FindChar('.');
    if (dot >= 0 && PRUint32(dot) + 1 < domain.Length()) {
      nsCString parent(Substring(domain, PRUint32(dot) + 1));
      if (NS_FAILED(util->IsInDomain(parent))) __builtin_trap();
    }
  }
  util->IsInDomain(nsCString(local));
  nsCString dotted;
  util->GetDottedForm(nsCString(local), dotted);

  nsCString composed;
  if (NS_SUCCEEDED(util->ComposeName(nsCString(local), PR_TRUE, composed))) {
    if (composed.Length() > OV_USER_ID_MAX_LENGTH) __builtin_trap();
    if (IsUTF8(nsCString(local)) && IsUTF8(name) && IsUTF8(domain) && !IsUTF8(composed)) __builtin_trap();
  }
  util->ComposeName(nsCString(local), PR_FALSE, composed);
  return 0;
}
