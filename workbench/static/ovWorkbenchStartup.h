// Workbench level of the start-up chain: installs the five certificate
// authorities shipped in the extension's "certificates" folder, once per
// certificate database, before the network starts.
#ifndef OV_WORKBENCH_STATIC_OVWORKBENCHSTARTUP_H_
#define OV_WORKBENCH_STATIC_OVWORKBENCHSTARTUP_H_

#include "network/context/static/ovNetworkStartup.h"
#include "nsString.h"
#include "ovDeploymentSettings.h"

class nsIPrefBranch;

// The authorities' nicknames are host names of the operator's domain; the
// users' and hubs' names are the deployment's domains.
#ifndef OV_ROOT_CA_NICKNAME
#define OV_ROOT_CA_NICKNAME "root.ovelandi.org"
#endif
#ifndef OV_GROUPS_CA_NICKNAME
#define OV_GROUPS_CA_NICKNAME "groups.ovelandi.org"
#endif
#ifndef OV_REGISTRATORS_CA_NICKNAME
#define OV_REGISTRATORS_CA_NICKNAME "registrators.ovelandi.org"
#endif
#define OV_USERS_CA_NICKNAME OV_USERS_DOMAIN
#define OV_HUBS_CA_NICKNAME OV_HUBS_DOMAIN

#define OV_CERTIFICATES_DIRECTORY "certificates"
#define OV_CA_TRUST "CT,CT,CT"

class ovWorkbenchStartup : public ovNetworkStartup {
 public:
  struct Authority {
    const char* mFile;
    const char* mNickname;
  };
  // In the order they are installed.
  static const Authority kAuthorities[5];

  NS_IMETHOD Init() override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD GetState(PRUint32* aState) override;

 protected:
  ~ovWorkbenchStartup() override = default;

  // The "ovelandi." preferences the levels above read, on the main thread.
  // A missing (or mistyped) preference leaves the caller's default in place.
  static nsresult GetBranch(nsIPrefBranch** aBranch);
  static void ReadString(nsIPrefBranch* aBranch, const char* aName, nsCString& aValue);
  static void ReadInt(nsIPrefBranch* aBranch, const char* aName, PRInt32* aValue);
  static void ReadBool(nsIPrefBranch* aBranch, const char* aName, PRBool* aValue);

 private:
  nsresult InstallAuthority(const char* aFile, const char* aNickname);
};

#endif  // OV_WORKBENCH_STATIC_OVWORKBENCHSTARTUP_H_
