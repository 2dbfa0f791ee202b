/*
 * Stores and returns HTTP identities in a map kept in memory. SetAuthIdentity and GetAuthIdentity
 * build the same text key from the six parts that name an entry, so a lookup succeeds only if all
 * six match exactly, letter case included. What goes out is a fresh copy that the caller must
 * free; the map keeps its own.
 */
#include "nsHttpAuthManager.h"

#include <cstring>

#include "nsMemory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "netwerk"

NS_IMPL_THREADSAFE_ISUPPORTS1(nsHttpAuthManager, nsIHttpAuthManager)

namespace {

// Parts joined by a byte no header text holds.
std::string Key(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort, const nsACString& aAuthType,
                const nsACString& aRealm, const nsACString& aPath) {
  // The separators keep neighbouring parts apart: without them host "ab" with type "c" would share
  // a key with "a" and "bc". Reading through get() ends each part at its first NUL, so no part can
  // contain a separator.
  std::string key(aScheme.get());
  for (auto part : {&aHost, &aAuthType, &aRealm, &aPath}) {
    key += '\0';
    key += part->get();
  }
  key += '\0';
  key += std::to_string(aPort);
  return key;
}

// Null is stored as empty text, so GetAuthIdentity later returns an empty string for it and not
// null.
std::u16string Text(const PRUnichar* aText) {
  return aText ? std::u16string(reinterpret_cast<const char16_t*>(aText)) : std::u16string();
}

// The extra unit is for the terminator, which c_str() supplies and the copy includes.
PRUnichar* Copy(const std::u16string& aText) {
  auto* copy = static_cast<char16_t*>(nsMemory::Alloc((aText.size() + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, aText.c_str(), (aText.size() + 1) * sizeof(char16_t));
  return reinterpret_cast<PRUnichar*>(copy);
}

}  // namespace

NS_IMETHODIMP
nsHttpAuthManager::GetAuthIdentity(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort,
                                   const nsACString& aAuthType, const nsACString& aRealm, const nsACString& aPath,
                                   PRUnichar** aUserDomain, PRUnichar** aUserName, PRUnichar** aUserPassword) {
  NS_ENSURE_ARG_POINTER(aUserDomain);
  NS_ENSURE_ARG_POINTER(aUserName);
  NS_ENSURE_ARG_POINTER(aUserPassword);
  *aUserDomain = *aUserName = *aUserPassword = nullptr;
  // Held until the copies are made, since another thread could replace or drop the entry that the
  // iterator points to.
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mIdentities.find(Key(aScheme, aHost, aPort, aAuthType, aRealm, aPath));
  if (it == mIdentities.end()) return NS_ERROR_NOT_AVAILABLE;
  PRUnichar* domain = Copy(it->second.mDomain);
  PRUnichar* user = Copy(it->second.mUser);
  char16_t* password = NS_SecretToNewUTF16(it->second.mPassword);
  // All or nothing: the out parameters are set only once the three copies exist. The password goes
  // back through its own release function because it came from the secret-buffer allocator.
  if (!domain || !user || !password) {
    nsMemory::Free(domain);
    nsMemory::Free(user);
    NS_FreeSecretUTF16(password);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  *aUserDomain = domain;
  *aUserName = user;
  *aUserPassword = reinterpret_cast<PRUnichar*>(password);
  return NS_OK;
}

NS_IMETHODIMP
nsHttpAuthManager::SetAuthIdentity(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort,
                                   const nsACString& aAuthType, const nsACString& aRealm, const nsACString& aPath,
                                   const PRUnichar* aUserDomain, const PRUnichar* aUserName,
                                   const PRUnichar* aUserPassword) {
  // Filled before the lock is taken, so text conversion doesn't hold up other threads.
  Identity identity;
  identity.mDomain = Text(aUserDomain);
  identity.mUser = Text(aUserName);
  if (aUserPassword)
    NS_CopyUTF16toSecretUTF8(reinterpret_cast<const char16_t*>(aUserPassword),
                             std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(aUserPassword)),
                             identity.mPassword);
  std::lock_guard<std::mutex> lock(mLock);
  // Replaces an existing entry as a whole: a null password here leaves an empty one, not the
  // earlier one.
  mIdentities[Key(aScheme, aHost, aPort, aAuthType, aRealm, aPath)] = std::move(identity);
  return NS_OK;
}

NS_IMETHODIMP
nsHttpAuthManager::ClearAll() {
  // Declared before the lock and so destroyed after it is released: the lock covers just the swap,
  // and the entries are freed outside it.
  std::map<std::string, Identity> dropped;
  std::lock_guard<std::mutex> lock(mLock);
  dropped.swap(mIdentities);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsHttpAuthManager)
NS_PLATFORM_COMPONENT(HttpAuthManager, "HTTP Authentication Manager", NS_HTTPAUTHMANAGER_CID,
                      NS_HTTPAUTHMANAGER_CONTRACTID, nsHttpAuthManagerConstructor);
