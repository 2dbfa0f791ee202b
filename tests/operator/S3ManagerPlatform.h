// The running platform the external-storage manager needs outside a host:
// the module's whole component table (XML packets, storage, digests,
// Base64), an event queue on the starting thread and NSS opened by the
// security manager over a throwaway profile. The profile stays until the
// machine cleans /tmp.
#ifndef OV_TESTS_OPERATOR_S3MANAGERPLATFORM_H_
#define OV_TESTS_OPERATOR_S3MANAGERPLATFORM_H_

#include <stdlib.h>

#include <string>

#include "NetworkPlatform.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIProperties.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"

namespace ovtest {

// With the runtime up and the table registered: a new profile directory
// with NSS open on it, or empty when that failed. NSS stays open while
// aSecurityManager holds the security manager.
inline std::string OpenS3ManagerProfile(nsCOMPtr<nsISupports>& aSecurityManager) {
  char directory[] = "/tmp/ov-s3-manager-XXXXXX";
  if (!mkdtemp(directory)) return std::string();
  nsCOMPtr<nsILocalFile> profile;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(std::string(directory)), PR_TRUE, getter_AddRefs(profile))))
    return std::string();
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  if (!directories || NS_FAILED(directories->Set(NS_APP_USER_PROFILE_50_DIR, profile))) return std::string();
  nsresult rv;
  aSecurityManager = do_GetService(NS_PSM_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return std::string();
  return std::string(directory);
}

// The whole of it, once per process (fuzz targets, which have no test
// runtime): the profile directory, or empty when something did not start.
inline const std::string& StartS3ManagerPlatform() {
  static const std::string sProfile = [] {
    StartNetworkPlatform();
    // The grant table's statements belong to the thread that prepares
    // them, as the hub's socket thread, which has a queue.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues || NS_FAILED(queues->CreateThreadEventQueue())) return std::string();
    static nsCOMPtr<nsISupports>* sSecurityManager = new nsCOMPtr<nsISupports>();  // for the process
    return OpenS3ManagerProfile(*sSecurityManager);
  }();
  return sProfile;
}

}  // namespace ovtest

#endif  // OV_TESTS_OPERATOR_S3MANAGERPLATFORM_H_
