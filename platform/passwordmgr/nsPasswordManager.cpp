/*
 * Keeps logins (host, user, password) in memory and mirrors them to signons.txt in the profile
 * directory, with user and password encrypted through NSS. The interface methods take mLock and
 * call LoadLocked, which reads the file on first use, before they search or change mLogins. A
 * change is followed by SaveLocked, which writes the whole file anew from mLogins and
 * mForeignLines. If the profile directory or NSS is not available, mPath stays empty and the
 * logins live in memory alone.
 */
#include "nsPasswordManager.h"

#include <cstring>

#include "nsAtomicFile.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIProperties.h"
#include "nsMemory.h"
#include "nsNSSComponent.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"

#include <fstream>
#include <sstream>

#include <pk11pub.h>
#include <pk11sdr.h>
#include <prmem.h>
#include <plbase64.h>
#include <secitem.h>

#define OV_LOG_MODULE "passwordmgr"

// The reference count is atomic because several threads may share one manager; mLock covers the
// rest.
NS_IMPL_THREADSAFE_ISUPPORTS1(nsPasswordManager, nsIPasswordManager)

namespace {

// Written as the first line. On loading, other lines that start with '#' are passed over too and
// are not written back.
const char kHeader[] = "#ovelandi-signons-1";

// Tab separates the fields and a line break ends a record, so a host, which is stored in clear,
// may hold neither. The explicit length 4 is needed to include the NUL, where a plain literal
// would end.
bool IsFieldSafe(std::string_view aText) { return aText.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos; }

// Encrypted with the profile's key, then Base64.
bool Seal(std::string_view aPlain, std::string& aOut) {
  // An empty key id makes NSS use its default key for this purpose.
  SECItem keyId = {siBuffer, nullptr, 0};
  SECItem data = {siBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(aPlain.data())),
                  unsigned(aPlain.size())};
  SECItem sealed = {siBuffer, nullptr, 0};
  if (PK11SDR_Encrypt(&keyId, &data, &sealed, nullptr) != SECSuccess) return false;
  char* text = PL_Base64Encode(reinterpret_cast<const char*>(sealed.data), sealed.len, nullptr);
  // PR_FALSE frees the data but not the SECItem itself, which is on the stack. Freeing before the
  // test below covers the failure path too.
  SECITEM_FreeItem(&sealed, PR_FALSE);
  if (!text) return false;
  aOut = text;
  PR_Free(text);
  return true;
}

// Reverses Seal. False means text that is not whole Base64 or that this profile's key cannot
// decrypt; aOut is assigned only on success.
bool Unseal(const std::string& aText, nsSecretBuffer& aOut) {
  if (aText.empty() || aText.size() % 4) return false;
  // Four characters carry three bytes and each '=' takes one off: "QUI=" gives 3 - 1 = 2 bytes.
  // With a buffer supplied, PL_Base64Decode adds no terminator, so the exact size is enough.
  size_t length = aText.size() / 4 * 3;
  if (aText[aText.size() - 1] == '=') --length;
  if (aText[aText.size() - 2] == '=') --length;
  std::string raw(length, '\0');
  if (!PL_Base64Decode(aText.data(), PRUint32(aText.size()), raw.data())) return false;
  SECItem sealed = {siBuffer, reinterpret_cast<unsigned char*>(raw.data()), unsigned(raw.size())};
  SECItem plain = {siBuffer, nullptr, 0};
  if (PK11SDR_Decrypt(&sealed, &plain, nullptr) != SECSuccess) return false;
  aOut.Assign(reinterpret_cast<const char*>(plain.data), plain.len);
  // Zeroes the decrypted bytes before freeing them, so that no second plain copy stays on the
  // heap.
  SECITEM_ZfreeItem(&plain, PR_FALSE);
  return true;
}

std::string UTF8(const nsAString& aText) {
  nsCString out;
  CopyUTF16toUTF8(aText, out);
  return std::string(out.get());
}

// The copy comes from nsMemory because it is handed to an XPCOM caller, who frees it. The extra
// unit holds the terminator: "bob" takes 4 units. Null when memory runs out.
PRUnichar* NewUTF16(std::string_view aText) {
  nsString wide;
  CopyUTF8toUTF16(nsCString(std::string(aText)), wide);
  size_t bytes = (wide.Length() + 1) * sizeof(PRUnichar);
  auto* copy = static_cast<PRUnichar*>(nsMemory::Alloc(bytes));
  if (copy) std::memcpy(copy, wide.get(), bytes);
  return copy;
}

}  // namespace

// Needs mLock held. mLoaded is set before anything can fail, so a failed load is not tried again.
void nsPasswordManager::LoadLocked() {
  if (mLoaded) return;
  mLoaded = true;
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIFile> profile;
  if (directories) directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  // Leaving before mPath is set puts the manager in memory-only mode, where SaveLocked writes
  // nothing.
  if (!profile) return;
  // Without the profile's key nothing may reach the disk.
  mNSS = do_GetService(NS_PSM_CONTRACTID, &rv);
  if (!mNSS) return;
  nsCString directory;
  if (NS_FAILED(profile->GetNativePath(directory))) return;
  mPath = std::string(directory.get()) + "/signons.txt";
  std::ifstream file(mPath, std::ios::binary);
  std::string line;
  bool first = true;
  while (std::getline(file, line)) {
    if (first) {
      first = false;
      if (line == kHeader) continue;
    }
    if (line.empty() || line[0] == '#') continue;
    size_t tab1 = line.find('\t');
    // A record is host, tab, user, tab, password. Without a first tab, tab2 becomes npos as well,
    // so the one test below catches both cases.
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    Login login;
    nsSecretBuffer user;
    if (tab2 == std::string::npos || !Unseal(line.substr(tab1 + 1, tab2 - tab1 - 1), user) ||
        !Unseal(line.substr(tab2 + 1), login.mPassword)) {
      mForeignLines.push_back(line);
      // The vector holds its own copy, so wiping the read buffer leaves the kept line intact.
      nsSecretBuffer::Wipe(line.data(), line.size());
      continue;
    }
    login.mHost = line.substr(0, tab1);
    login.mUser = std::string(user.View());
    mLogins.push_back(std::move(login));
  }
}

// Needs mLock held and LoadLocked done, or the foreign lines would be missing from the new file.
// If sealing fails, it returns before the file is touched, while the change in memory stays.
nsresult nsPasswordManager::SaveLocked() {
  if (mPath.empty()) return NS_OK;
  // A fresh key database has no PIN yet, and nothing can be encrypted with
  // it: the empty PIN is its "no master password" state, set as certutil
  // does. A master password already set is never touched.
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  const bool usable = slot && (!PK11_NeedUserInit(slot) || PK11_InitPin(slot, nullptr, "") == SECSuccess);
  if (slot) PK11_FreeSlot(slot);
  if (!usable) return NS_ERROR_FAILURE;
  std::string text = std::string(kHeader) + "\n";
  for (const Login& login : mLogins) {
    std::string user, password;
    if (!Seal(login.mUser, user) || !Seal(login.mPassword.View(), password)) return NS_ERROR_FAILURE;
    text += login.mHost + "\t" + user + "\t" + password + "\n";
  }
  for (const std::string& line : mForeignLines) text += line + "\n";
  return NS_WriteFileAtomically(mPath, text, 0600);
}

// Host and user together identify a login: a match gets the new password, otherwise a login is
// appended. The user name needs no check for tabs because it is written sealed.
NS_IMETHODIMP
nsPasswordManager::AddUser(const nsACString& aHost, const nsAString& aUser, const nsAString& aPassword) {
  std::string host(aHost.get());
  std::string user = UTF8(aUser);
  NS_ENSURE_TRUE(!host.empty() && IsFieldSafe(host), NS_ERROR_INVALID_ARG);
  nsSecretBuffer password;
  NS_CopyUTF16toSecretUTF8(reinterpret_cast<const char16_t*>(aPassword.BeginReading()), aPassword.Length(),
                           password);
  std::lock_guard<std::mutex> lock(mLock);
  LoadLocked();
  bool replaced = false;
  for (Login& login : mLogins) {
    if (login.mHost == host && login.mUser == user) {
      login.mPassword = std::move(password);
      replaced = true;
      // The password has been moved out by now, so the loop must end here and the append below
      // must be skipped.
      break;
    }
  }
  if (!replaced) {
    Login login;
    login.mHost = host;
    login.mUser = user;
    login.mPassword = std::move(password);
    mLogins.push_back(std::move(login));
  }
  return SaveLocked();
}

// Both names must match exactly. An unknown login gives NS_ERROR_NOT_AVAILABLE without rewriting
// the file.
NS_IMETHODIMP
nsPasswordManager::RemoveUser(const nsACString& aHost, const nsAString& aUser) {
  std::string host(aHost.get());
  std::string user = UTF8(aUser);
  std::lock_guard<std::mutex> lock(mLock);
  LoadLocked();
  for (auto it = mLogins.begin(); it != mLogins.end(); ++it) {
    if (it->mHost == host && it->mUser == user) {
      mLogins.erase(it);
      return SaveLocked();
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// An empty host, user or password matches everything, and the first login in list order wins.
// Given just a host, it returns the earliest login stored for it. The caller owns both returned
// strings.
NS_IMETHODIMP
nsPasswordManager::FindPasswordEntry(const nsAString& aHostURI, const nsAString& aUsername,
                                     const nsAString& aPassword, nsAString& aHostURIFound,
                                     PRUnichar** aUsernameFound, PRUnichar** aPasswordFound) {
  NS_ENSURE_ARG_POINTER(aUsernameFound);
  NS_ENSURE_ARG_POINTER(aPasswordFound);
  *aUsernameFound = *aPasswordFound = nullptr;
  std::string host = UTF8(aHostURI);
  std::string user = UTF8(aUsername);
  nsSecretBuffer password;
  NS_CopyUTF16toSecretUTF8(reinterpret_cast<const char16_t*>(aPassword.BeginReading()), aPassword.Length(),
                           password);
  std::lock_guard<std::mutex> lock(mLock);
  LoadLocked();
  for (const Login& login : mLogins) {
    if (!host.empty() && login.mHost != host) continue;
    if (!user.empty() && login.mUser != user) continue;
    if (!password.IsEmpty() && !login.mPassword.Equals(password.CString(), password.Length())) continue;
    PRUnichar* foundUser = NewUTF16(login.mUser);
    char16_t* foundPassword = NS_SecretToNewUTF16(login.mPassword);
    // Both copies must exist before an output is set, so a failure leaves the two pointers null.
    // Each copy goes back through the function that belongs to its allocator.
    if (!foundUser || !foundPassword) {
      nsMemory::Free(foundUser);
      NS_FreeSecretUTF16(foundPassword);
      return NS_ERROR_OUT_OF_MEMORY;
    }
    CopyUTF8toUTF16(nsCString(login.mHost), aHostURIFound);
    *aUsernameFound = foundUser;
    *aPasswordFound = reinterpret_cast<PRUnichar*>(foundPassword);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsPasswordManager)
NS_PLATFORM_COMPONENT(PasswordManager, "Password Manager", NS_PASSWORDMANAGER_CID, NS_PASSWORDMANAGER_CONTRACTID,
                      nsPasswordManagerConstructor);
