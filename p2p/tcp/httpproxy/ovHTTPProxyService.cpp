/*
 * Keeps what a login to an HTTP proxy needs: a queue of mechanisms, credentials per proxy, and
 * identities per proxy and realm. An identity's domain, user and password live in the platform's
 * HTTP auth cache, with the password manager as a second source for reading, while its session
 * state sits in mIdentityDataMap. Init has to run first, as the queue and the tables are refused
 * with NS_ERROR_NOT_INITIALIZED until then. StoreIdentity, FindIdentity and ClearIdentity meet
 * only through the text IdentityKey builds, so a change to that format has to suit all three.
 * SplitDomainUser and ParseChallenge are text helpers that touch no member.
 */
#include "p2p/tcp/httpproxy/ovHTTPProxyService.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIHttpAuthManager.h"
#include "nsIPasswordManager.h"
#include "nsIProxyInfo.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIQueueItem.h"
#include "ovLog.h"
#include "p2p/tcp/httpproxy/ovHTTPProxyIdentity.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovHTTPProxyService, ovIHTTPProxyService)

namespace {

// Takes an nsMemory UTF-16 string (wiped first when it held a secret).
std::u16string Take(PRUnichar*& aText, bool aSecret) {
  // A null pointer gives an empty string, so callers need not tell a missing value from an empty
  // one.
  std::u16string text = aText ? std::u16string(aText) : std::u16string();
  if (aSecret) {
    NS_FreeSecretUTF16(aText);
  } else {
    nsMemory::Free(aText);
    aText = nullptr;
  }
  return text;
}

// "host:port" of the proxy.
nsresult ProxyKey(nsIProxyInfo* aProxy, std::string& aKey) {
  NS_ENSURE_TRUE_LOGGED(aProxy, "proxyInfo", NS_ERROR_NULL_POINTER);
  nsCString host;
  PRInt32 port = 0;
  nsresult rv = aProxy->GetHost(host);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aProxy->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  // Host "proxy" with port 3128 gives "proxy:3128". The host text is used as the proxy info
  // returns it, so two spellings of one host make two entries.
  aKey = std::string(host.get()) + ":" + std::to_string(port);
  return NS_OK;
}

// The proxy key with " (realm)" for a realm.
nsresult IdentityKey(nsIProxyInfo* aProxy, const nsACString& aRealm, std::string& aKey) {
  nsresult rv = ProxyKey(aProxy, aKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // Realm "Corp" turns "proxy:3128" into "proxy:3128 (Corp)"; with no realm the key equals the one
  // ProxyKey gives. Credentials and session state can share that text because they are in separate
  // maps.
  if (!aRealm.IsEmpty()) aKey += " (" + std::string(aRealm.get()) + ")";
  return NS_OK;
}

}  // namespace

// Hands out a counted reference, so the caller can use the queue after mLock is released. Null
// means Init has not yet succeeded in creating it.
nsCOMPtr<ovISimpleQueue> ovHTTPProxyService::Queue() {
  ovMutexLock lock(mLock);
  return mMechanismQueue;
}

NS_IMETHODIMP ovHTTPProxyService::Init() {
  ovMutexLock lock(mLock);
  // Set before the queue is created: when that creation fails, the tables still work, and a later
  // Init tries the queue again because mMechanismQueue is still null.
  mTablesInitialized = true;
  // A later Init keeps the queue: the attempts in it would be stranded.
  if (mMechanismQueue) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovISimpleQueue> queue = do_CreateInstance(OV_QUEUE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot create the proxy mechanism queue, result is 0x%08x",
                 unsigned(rv));
    return rv;
  }
  mMechanismQueue = queue;
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyService::AddMechanism(ovIQueueItem* aItem) {
  NS_ENSURE_TRUE_LOGGED(aItem, "item", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovISimpleQueue> queue = Queue();
  NS_ENSURE_TRUE_LOGGED(queue, "mMechanismQueue", NS_ERROR_NOT_INITIALIZED);
  // The item puts itself into the queue, whereas RemoveMechanism asks the queue to take the item
  // out.
  return aItem->EnqueueInto(queue);
}

NS_IMETHODIMP ovHTTPProxyService::RemoveMechanism(ovIQueueItem* aItem) {
  NS_ENSURE_TRUE_LOGGED(aItem, "item", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovISimpleQueue> queue = Queue();
  NS_ENSURE_TRUE_LOGGED(queue, "mMechanismQueue", NS_ERROR_NOT_INITIALIZED);
  return queue->Remove(aItem);
}

NS_IMETHODIMP ovHTTPProxyService::StoreIdentity(nsIProxyInfo* aProxy, ovHTTPProxyIdentity* aIdentity) {
  NS_ENSURE_TRUE_LOGGED(aProxy, "proxyInfo", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aIdentity, "ident", NS_ERROR_NULL_POINTER);
  {
    // The lock covers just this check. It is released before the auth cache is called and taken
    // again for the map at the end.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mTablesInitialized, "mIdentityDataMap.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  }
  std::string key;
  nsresult rv = IdentityKey(aProxy, aIdentity->Realm(), key);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Storing identity for %s to auth cache", key.c_str());
  nsCString host;
  PRInt32 port = 0;
  aProxy->GetHost(host);
  aProxy->GetPort(&port);
  nsCOMPtr<nsIHttpAuthManager> cache = do_GetService(NS_HTTPAUTHMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = cache->SetAuthIdentity(nsCString("http"), host, port, nsCString(), aIdentity->Realm(), nsCString(),
                              aIdentity->Domain().c_str(), aIdentity->User().c_str(),
                              aIdentity->Password().c_str());
  // When the cache refuses the identity, the method leaves here and the session state stored
  // earlier for this key remains as it was.
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // An identity without session state erases the old entry; otherwise FindIdentity would join the
  // new login to state left by the previous one.
  if (aIdentity->SessionState())
    mIdentityDataMap[key] = aIdentity->SessionState();
  else
    mIdentityDataMap.erase(key);
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyService::ClearIdentity(nsIProxyInfo* aProxy, const nsACString& aRealm,
                                                const nsAString& aUser) {
  NS_ENSURE_TRUE_LOGGED(aProxy, "proxyInfo", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mTablesInitialized, "mIdentityDataMap.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  }
  std::string key;
  nsresult rv = IdentityKey(aProxy, aRealm, key);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Clearing identity for %s", key.c_str());
  // Under the key the prompt saved it with, or the bad login comes back.
  nsCOMPtr<nsIPasswordManager> passwords = do_GetService(NS_PASSWORDMANAGER_CONTRACTID, &rv);
  // Each store is cleared if it can be reached. A missing password manager or cache does not stop
  // the others, and the result is still NS_OK.
  if (passwords) passwords->RemoveUser(nsCString(key), aUser);
  // The cache has no removal: an empty identity reads as none.
  nsCString host;
  PRInt32 port = 0;
  aProxy->GetHost(host);
  aProxy->GetPort(&port);
  nsCOMPtr<nsIHttpAuthManager> cache = do_GetService(NS_HTTPAUTHMANAGER_CONTRACTID, &rv);
  if (cache)
    cache->SetAuthIdentity(nsCString("http"), host, port, nsCString(), aRealm, nsCString(), u"", u"", u"");
  ovMutexLock lock(mLock);
  mIdentityDataMap.erase(key);
  return NS_OK;
}

// Looks in the auth cache first and in the password manager only when the cache has no user.
// Success does not mean a login was found: with neither source the caller still gets an identity,
// with an empty user. The caller owns the reference returned in aIdentity.
NS_IMETHODIMP ovHTTPProxyService::FindIdentity(nsIProxyInfo* aProxy, const nsACString& aRealm,
                                               PRBool aIdentityIncludesDomain, ovHTTPProxyIdentity** aIdentity) {
  NS_ENSURE_TRUE_LOGGED(aProxy, "proxyInfo", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aIdentity, "_retval", NS_ERROR_NULL_POINTER);
  *aIdentity = nullptr;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mTablesInitialized, "mIdentityDataMap.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  }
  std::string key;
  nsresult rv = IdentityKey(aProxy, aRealm, key);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString host;
  PRInt32 port = 0;
  aProxy->GetHost(host);
  aProxy->GetPort(&port);
  nsCOMPtr<nsIHttpAuthManager> cache = do_GetService(NS_HTTPAUTHMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  std::u16string domain, user, password;
  PRUnichar *cachedDomain = nullptr, *cachedUser = nullptr, *cachedPassword = nullptr;
  rv = cache->GetAuthIdentity(nsCString("http"), host, port, nsCString(), aRealm, nsCString(), &cachedDomain,
                              &cachedUser, &cachedPassword);
  if (NS_SUCCEEDED(rv)) {
    domain = Take(cachedDomain, false);
    user = Take(cachedUser, false);
    password = Take(cachedPassword, true);
    // A forgotten identity is an empty one: look further.
    if (user.empty()) rv = NS_ERROR_NOT_AVAILABLE;
    else OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Identity for %s found in auth cache", key.c_str());
  }
  // Reached both when the cache has no entry and when its entry has no user. Another cache error
  // skips the password manager and is returned.
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    domain.clear();
    user.clear();
    // The cache may have returned a password without a user, so it is wiped before clear() drops
    // the length the wipe relies on.
    nsSecretBuffer::Wipe(password.data(), password.size() * sizeof(char16_t));
    password.clear();
    // This overwrites rv, which is not read again below: without a password manager the search
    // simply ends with empty fields.
    nsCOMPtr<nsIPasswordManager> passwords = do_GetService(NS_PASSWORDMANAGER_CONTRACTID, &rv);
    if (passwords) {
      nsString keyText, hostFound;
      // The password manager is searched by the whole identity key as its host name, the same text
      // ClearIdentity removes.
      CopyUTF8toUTF16(nsCString(key), keyText);
      PRUnichar *savedUser = nullptr, *savedPassword = nullptr;
      if (NS_SUCCEEDED(passwords->FindPasswordEntry(keyText, nsString(), nsString(), hostFound, &savedUser,
                                                    &savedPassword))) {
        user = Take(savedUser, false);
        password = Take(savedPassword, true);
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Identity for %s found through password manager", key.c_str());
      }
    }
  } else if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    return rv;
  }
  nsRefPtr<ovHTTPProxyIdentity> identity = new (std::nothrow) ovHTTPProxyIdentity(aRealm, domain, user, password);
  // Wiped before the allocation check, so the local copy is also cleared when the identity could
  // not be created.
  nsSecretBuffer::Wipe(password.data(), password.size() * sizeof(char16_t));
  NS_ENSURE_TRUE_LOGGED(identity, "ident", NS_ERROR_OUT_OF_MEMORY);
  if (aIdentityIncludesDomain && domain.empty()) {
    nsString splitUser(user), splitDomain;
    SplitDomainUser(splitUser, splitDomain);
    identity->SetDomain(splitDomain.Storage());
    // User and password are set together, so the password is read out, passed back unchanged and
    // its copy wiped.
    std::u16string kept = identity->Password();
    identity->SetUserAndPassword(splitUser.Storage(), kept);
    nsSecretBuffer::Wipe(kept.data(), kept.size() * sizeof(char16_t));
  }
  {
    ovMutexLock lock(mLock);
    auto it = mIdentityDataMap.find(key);
    // The state is shared with the map, not duplicated: the identity and the table refer to the
    // same object.
    if (it != mIdentityDataMap.end()) identity->SetSessionState(it->second);
  }
  if (!identity->SessionState())
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Identity metadata for %s not found", key.c_str());
  *aIdentity = identity.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyService::SetCredentials(nsIProxyInfo* aProxy, const nsACString& aCredentials) {
  std::string key;
  nsresult rv = ProxyKey(aProxy, key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mTablesInitialized, "mCredentialsMap.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  // Assigning by length replaces earlier credentials for this proxy and does not depend on a
  // terminating null.
  mCredentialsMap[key].Assign(aCredentials.get(), aCredentials.Length());
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyService::ClearCredentials(nsIProxyInfo* aProxy) {
  std::string key;
  nsresult rv = ProxyKey(aProxy, key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mTablesInitialized, "mCredentialsMap.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  mCredentialsMap.erase(key);
  return NS_OK;
}

// No stored credentials is not an error: the result is NS_OK with an empty string, which is also
// what the caller's string holds if a later check fails.
NS_IMETHODIMP ovHTTPProxyService::GetCredentials(nsIProxyInfo* aProxy, nsACString& aCredentials) {
  aCredentials.Truncate();
  std::string key;
  nsresult rv = ProxyKey(aProxy, key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mTablesInitialized, "mCredentialsMap.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  auto it = mCredentialsMap.find(key);
  if (it != mCredentialsMap.end()) aCredentials.Assign(it->second.CString(), PRUint32(it->second.Length()));
  return NS_OK;
}

NS_IMETHODIMP ovHTTPProxyService::SplitDomainUser(nsAString& aUser, nsAString& aDomain) {
  aDomain.Truncate();
  const std::u16string& user = aUser.Storage();
  size_t slash = user.find(u'\\');
  if (slash == std::u16string::npos || slash == 0) return NS_OK;
  aDomain.Assign(user.data(), PRUint32(slash));
  // The remainder is copied before the assignment because "user" refers to aUser's own storage.
  // Only the first backslash splits: "A\B\c" gives domain "A" and user "B\c".
  std::u16string rest = user.substr(slash + 1);
  aUser.Assign(rest.data(), PRUint32(rest.size()));
  return NS_OK;
}

// For Basic realm="Corp Net" the space is at 5, "realm=" at 6 and the opening quote at 12, so the
// realm is the 8 characters from 13 up to the closing quote at 21. The result is scheme "Basic"
// and realm "Corp Net".
NS_IMETHODIMP ovHTTPProxyService::ParseChallenge(const nsACString& aChallenge, nsACString& aScheme,
                                                 nsACString& aRealm) {
  const std::string& challenge = aChallenge.Storage();
  size_t space = challenge.find(' ');
  // With no space, as in "NTLM", substr takes the whole text as the scheme.
  aScheme.Assign(challenge.substr(0, space).c_str());
  aRealm.Truncate();
  // Only the search uses the lowercase copy. It has the same length, so its offsets fit the
  // original, from which the realm is cut with its case intact.
  std::string lower = challenge;
  for (char& c : lower) c = char(std::tolower((unsigned char)c));
  size_t at = lower.find("realm=");
  if (at == std::string::npos) return NS_OK;
  size_t start = at + 6;
  size_t end;
  if (start < challenge.size() && challenge[start] == '"') {
    ++start;
    end = challenge.find('"', start);
  } else {
    // Unquoted: a token, so the parameter list's comma ends it too.
    end = challenge.find_first_of(", \t\"", start);
  }
  // A realm with no terminator runs to the end of the challenge.
  if (end == std::string::npos) end = challenge.size();
  aRealm.Assign(challenge.substr(start, end - start).c_str());
  return NS_OK;
}
