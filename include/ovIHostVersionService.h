// The host version service, `@ovelandi/network/host-version-service;1`
// (a service): the program version a peer publishes in its host
// information ("major.minor" then any rest, e.g. "0.60rc27") and whether it
// is older than a given major and minor. Peers whose structure is not
// cached or carries no parsable version give NS_ERROR_NOT_AVAILABLE. Any
// thread; no state.
#ifndef OV_INCLUDE_OVIHOSTVERSIONSERVICE_H_
#define OV_INCLUDE_OVIHOSTVERSIONSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIHostInfoStructure;

#define OV_HOSTVERSIONSERVICE_CONTRACTID "@ovelandi/network/host-version-service;1"
#define OV_IHOSTVERSIONSERVICE_IID \
  { 0xe1313f34, 0x9f00, 0x40cd, { 0xa1, 0x90, 0x88, 0xf9, 0x4e, 0xca, 0x1a, 0xc0 } }

class ovIHostVersionService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTVERSIONSERVICE_IID)
  NS_IMETHOD GetVersion(const char* aPeer, PRInt32* aMajor, PRInt32* aMinor, nsACString& aRest) = 0;
  NS_IMETHOD IsOlderThan(const char* aPeer, PRInt32 aMajor, PRInt32 aMinor, PRBool* _retval) = 0;
  NS_IMETHOD IsHisOlderThan(ovIHostInfoStructure* aHis, PRInt32 aMajor, PRInt32 aMinor, PRBool* _retval) = 0;
};

#define OV_DECL_OVIHOSTVERSIONSERVICE                                                                    \
  NS_IMETHOD GetVersion(const char* aPeer, PRInt32* aMajor, PRInt32* aMinor, nsACString& aRest) override; \
  NS_IMETHOD IsOlderThan(const char* aPeer, PRInt32 aMajor, PRInt32 aMinor, PRBool* _retval) override;    \
  NS_IMETHOD IsHisOlderThan(ovIHostInfoStructure* aHis, PRInt32 aMajor, PRInt32 aMinor, PRBool* _retval) override;

#endif  // OV_INCLUDE_OVIHOSTVERSIONSERVICE_H_
