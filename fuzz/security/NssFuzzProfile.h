// The platform running with NSS opened by the security manager over a
// throwaway profile, for fuzz targets of code that obtains NSS that way.
// Set up once per process; the process's exit cleans nothing up.
#ifndef OV_FUZZ_SECURITY_NSSFUZZPROFILE_H_
#define OV_FUZZ_SECURITY_NSSFUZZPROFILE_H_

#include <stdlib.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsILocalFile.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"

inline bool OV_FuzzOpenNss() {
  static nsISupports* sPsm = nullptr;
  if (sPsm) return true;
  char directory[] = "/tmp/ov-fuzz-nss-XXXXXX";
  if (!mkdtemp(directory)) return false;
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) return false;
  nsCOMPtr<nsILocalFile> profile;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(std::string(directory)), PR_TRUE, getter_AddRefs(profile))))
    return false;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  if (!directories || NS_FAILED(directories->Set(NS_APP_USER_PROFILE_50_DIR, profile))) return false;
  nsresult rv;
  nsCOMPtr<nsISupports> psm = do_GetService(NS_PSM_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return false;
  sPsm = psm.forget().take();
  return true;
}

#endif  // OV_FUZZ_SECURITY_NSSFUZZPROFILE_H_
