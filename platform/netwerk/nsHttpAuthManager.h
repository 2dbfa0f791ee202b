// The HTTP authentication cache (see nsIHttpAuthManager.h): one entry per
// (scheme, host, port, type, realm, path). mLock guards the table.
#ifndef OV_PLATFORM_NETWERK_NSHTTPAUTHMANAGER_H_
#define OV_PLATFORM_NETWERK_NSHTTPAUTHMANAGER_H_

#include <map>
#include <mutex>
#include <string>

#include "nsIHttpAuthManager.h"
#include "nsSecretBuffer.h"

#define NS_HTTPAUTHMANAGER_CID \
  { 0x282365cb, 0x162e, 0x4032, { 0xaa, 0x9d, 0xc7, 0x56, 0x6d, 0x4c, 0xa5, 0xb2 } }

class nsHttpAuthManager final : public nsIHttpAuthManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIHTTPAUTHMANAGER
  nsHttpAuthManager() = default;

 private:
  ~nsHttpAuthManager() = default;
  struct Identity {
    std::u16string mDomain;
    std::u16string mUser;
    nsSecretBuffer mPassword;  // UTF-8
  };

  std::mutex mLock;
  std::map<std::string, Identity> mIdentities;
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPAUTHMANAGER_H_
