// The password manager (see nsIPasswordManager.h). mLock guards the logins
// and the file; NSS and the file are used with it held, so one change is
// written before the next begins.
#ifndef OV_PLATFORM_PASSWORDMGR_NSPASSWORDMANAGER_H_
#define OV_PLATFORM_PASSWORDMGR_NSPASSWORDMANAGER_H_

#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIPasswordManager.h"
#include "nsSecretBuffer.h"

#define NS_PASSWORDMANAGER_CID \
  { 0x91182e62, 0xf0dd, 0x41e3, { 0x9b, 0xa1, 0xb5, 0xec, 0x7e, 0x0f, 0x0c, 0xaf } }

class nsPasswordManager final : public nsIPasswordManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPASSWORDMANAGER
  nsPasswordManager() = default;

 private:
  ~nsPasswordManager() = default;
  struct Login {
    std::string mHost;
    std::string mUser;
    nsSecretBuffer mPassword;
  };
  void LoadLocked();
  nsresult SaveLocked();

  std::mutex mLock;
  bool mLoaded = false;
  std::string mPath;  // empty: memory only
  nsCOMPtr<nsISupports> mNSS;
  std::vector<Login> mLogins;
  // Lines this profile's key cannot read: written back as they were.
  std::vector<std::string> mForeignLines;
};

#endif  // OV_PLATFORM_PASSWORDMGR_NSPASSWORDMANAGER_H_
