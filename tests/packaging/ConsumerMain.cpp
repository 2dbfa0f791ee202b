// A program outside the project that uses the installed platform library.
#include "nsCOMPtr.h"
#include "nsID.h"
#include "nsIServiceManager.h"
#include "nsXPCOM.h"

int main() {
  nsID id{};
  if (!id.Parse("{5BCC83AE-3D7C-4EAA-96CE-308549E5BAA4}")) return 1;
  nsCOMPtr<nsIServiceManager> servMgr;
  if (NS_FAILED(NS_InitXPCOM2(getter_AddRefs(servMgr), nullptr, nullptr))) return 2;
  servMgr = nullptr;
  return NS_FAILED(NS_ShutdownXPCOM(nullptr)) ? 3 : 0;
}
