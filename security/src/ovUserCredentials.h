// The local user's identity (see include/ovIUserCredentials.h).
#ifndef OV_SECURITY_SRC_OVUSERCREDENTIALS_H_
#define OV_SECURITY_SRC_OVUSERCREDENTIALS_H_

#include "core/src/ovLocks.h"
#include "nsISupports.h"
#include "nsSecretBuffer.h"
#include "nsString.h"
#include "ovIUserCredentials.h"

class ovUserCredentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUSERCREDENTIALS

  ovUserCredentials() = default;

 private:
  ~ovUserCredentials() = default;
  // The user id, loaded from the certificate first when it is empty (NSS
  // is called without the lock).
  nsresult FilledUserId(nsACString& aUserId) OV_EXCLUDES(mLock);

  ovMutex mLock;
  nsCString mUserId OV_GUARDED_BY(mLock);
  nsSecretBuffer mPassword OV_GUARDED_BY(mLock);
  nsCString mNickname OV_GUARDED_BY(mLock);
  nsCString mDomain OV_GUARDED_BY(mLock);
};

#endif  // OV_SECURITY_SRC_OVUSERCREDENTIALS_H_
