// The registrar's accounts in one SQLite file: each peer number (the
// account's unique id, handed out in rising order and never again) with the
// e-mail it was reserved for, and once the address signed up its user
// name, certificate, uploaded PKCS#12 package and password text, and the
// Peer documents its user backed up. What is written is on disk when the
// call returns, so a restart finds it.
//
// Any thread: every operation runs under the store's lock. Open once
// before anything else; the caller owns the file.
#ifndef OV_OPERATOR_OVREGISTRARACCOUNTS_H_
#define OV_OPERATOR_OVREGISTRARACCOUNTS_H_

#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "mozIStorageConnection.h"
#include "nsCOMPtr.h"

class nsIFile;

// Peer numbers and the 64-bit ids of the client's wire form agree up to
// here: the number is also the AccountUniqueId.
constexpr PRInt64 kRegistrarMaxAccountId = (PRInt64(1) << 48) - 1;

struct ovRegistrarAccount {
  PRInt64 mNumber = 0;
  std::string mEmail;
  std::string mName;  // empty while the address is only invited
  std::vector<unsigned char> mCertificate;
  std::vector<unsigned char> mPrivateData;
  std::string mPassword;
};

class ovRegistrarAccounts {
 public:
  ovRegistrarAccounts() = default;
  ~ovRegistrarAccounts() = default;
  ovRegistrarAccounts(const ovRegistrarAccounts&) = delete;
  ovRegistrarAccounts& operator=(const ovRegistrarAccounts&) = delete;

  // Opens (creating when missing) the file and its tables.
  nsresult Open(nsIFile* aFile);

  // The number reserved for the address, reserving the next one when it
  // has none; NS_ERROR_OUT_OF_MEMORY once numbers pass the id range.
  nsresult Reserve(const std::string& aEmail, PRInt64* aNumber);
  // NS_ERROR_NOT_AVAILABLE when no signed-up account matches.
  nsresult FindByName(const std::string& aName, ovRegistrarAccount& aAccount);
  nsresult FindByEmail(const std::string& aEmail, ovRegistrarAccount& aAccount);
  // Signs the reserved number up; NS_ERROR_ABORT when the number already
  // has a name or the name is taken.
  nsresult SignUp(PRInt64 aNumber, const std::string& aName, const std::vector<unsigned char>& aCertificate);
  nsresult StorePrivateData(PRInt64 aNumber, const std::vector<unsigned char>& aData, const std::string& aPassword);
  // One Peer document per id and account; a later one replaces it in
  // its place (Buddies lists them in the order first stored).
  nsresult StoreBuddy(PRInt64 aNumber, const std::string& aPeerId, const std::string& aDocument);
  nsresult Buddies(PRInt64 aNumber, std::vector<std::string>& aDocuments);

 private:
  nsresult Find(const char* aColumn, const std::string& aValue, ovRegistrarAccount& aAccount) OV_REQUIRES(mLock);
  nsresult Prepare(const char* aSql, mozIStorageStatement** aStatement) OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCOMPtr<mozIStorageConnection> mConnection OV_GUARDED_BY(mLock);
};

#endif  // OV_OPERATOR_OVREGISTRARACCOUNTS_H_
