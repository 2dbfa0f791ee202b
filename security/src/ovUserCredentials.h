// The local user's identity (see include/ovIUserCredentials.h).
#ifndef OV_SECURITY_SRC_OVUSERCREDENTIALS_H_
#define OV_SECURITY_SRC_OVUSERCREDENTIALS_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIUserCredentials.h"

class ovUserCredentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUSERCREDENTIALS

  ovUserCredentials() = default;

 private:
  ~ovUserCredentials();
  // The common name of the certificate of mNickname.
  nsresult LoadUserId(nsACString& aUserId);
  // Overwrites the held password with zero bytes (the buffer stays).
  void WipePassword();

  nsCString mUserId;
  char* mPassword = nullptr;
  nsCString mNickname;
  nsCString mDomain;
};

#endif  // OV_SECURITY_SRC_OVUSERCREDENTIALS_H_
