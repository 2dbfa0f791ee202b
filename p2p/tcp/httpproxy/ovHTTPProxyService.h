// The HTTP proxy service (see include/ovIHTTPProxyService.h). mLock guards
// the queue pointer and both tables; the queue, the authentication cache
// and the password manager are called without it.
#ifndef OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYSERVICE_H_
#define OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYSERVICE_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsSecretBuffer.h"
#include "ovIHTTPProxyService.h"
#include "ovISimpleQueue.h"

class nsIProxyInfo;

class ovHTTPProxyService final : public ovIHTTPProxyService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  OV_DECL_OVIHTTPPROXYSERVICE

  ovHTTPProxyService() = default;

 private:
  ~ovHTTPProxyService() = default;
  nsCOMPtr<ovISimpleQueue> Queue();

  ovMutex mLock;
  nsCOMPtr<ovISimpleQueue> mMechanismQueue OV_GUARDED_BY(mLock);
  bool mTablesInitialized OV_GUARDED_BY(mLock) = false;
  std::map<std::string, nsSecretBuffer> mCredentialsMap OV_GUARDED_BY(mLock);
  std::map<std::string, nsCOMPtr<nsISupports>> mIdentityDataMap OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYSERVICE_H_
