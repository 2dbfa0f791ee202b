// A program outside the project that uses the installed package: a
// component interface included first (as a user would), the platform, and
// the module loaded the documented way. OV_CONSUMER_MODULE and
// OV_CONSUMER_EXTENSION come from the package's CMake config or pkg-config
// file.
#include "ovIDateTime.h"

#include <cstdio>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsID.h"
#include "nsILocalFile.h"
#include "nsIServiceManager.h"
#include "nsNetUtil.h"
#include "nsString.h"
#include "nsXPCOM.h"

namespace {

int UseModule() {
  nsCOMPtr<nsILocalFile> extension;
  nsresult rv = NS_NewNativeLocalFile(nsCString(OV_CONSUMER_EXTENSION), PR_TRUE, getter_AddRefs(extension));
  if (NS_FAILED(rv)) return 10;
  rv = NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), extension);
  if (NS_FAILED(rv)) return 11;
  rv = NS_AutoRegisterModuleLibrary(OV_CONSUMER_MODULE);
  if (NS_FAILED(rv)) {
    fprintf(stderr, "registering %s failed: 0x%08x\n", OV_CONSUMER_MODULE, rv);
    return 12;
  }
  nsCOMPtr<ovIDateTime> time = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return 13;
  if (NS_FAILED(time->SetTime(PRTime(1141722301) * PR_USEC_PER_SEC))) return 14;
  nsCString text;
  if (NS_FAILED(time->GetRFC822String(text))) return 15;
  if (!text.Equals(NS_LITERAL_CSTRING("Tue, 07 Mar 2006 09:05:01 GMT"))) {
    fprintf(stderr, "the module's date-time says %s\n", text.get());
    return 16;
  }
  return 0;
}

}  // namespace

int main() {
  nsID id{};
  if (!id.Parse("{5BCC83AE-3D7C-4EAA-96CE-308549E5BAA4}")) return 1;
  nsCOMPtr<nsIServiceManager> servMgr;
  if (NS_FAILED(NS_InitXPCOM2(getter_AddRefs(servMgr), nullptr, nullptr))) return 2;
  int result = UseModule();
  servMgr = nullptr;
  if (NS_FAILED(NS_ShutdownXPCOM(nullptr)) && result == 0) result = 3;
  return result;
}
