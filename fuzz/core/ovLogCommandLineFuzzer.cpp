// Arbitrary command lines for the log start-up: any arguments (separated by
// line feeds) are handled without a crash, the flags it knows are taken off,
// and logging is left in a consistent state.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/ovLogStartup.h"
#include "core/src/ovLoggingService.h"
#include "nsCOMPtr.h"
#include "nsCommandLineUtils.h"
#include "nsICommandLine.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovILoggingService.h"
#include "ovLog.h"

NS_GENERIC_FACTORY_CONSTRUCTOR(ovLoggingService)

namespace {

const nsModuleComponentInfo kLoggingRow = {"Logging Service", OV_LOGGINGSERVICE_CID, OV_LOGGINGSERVICE_CONTRACTID,
                                           ovLoggingServiceConstructor};
std::string gDir;
const char* const kOurFlags[] = {"ovlogsuppress", "ovlogscreen", "ovlogseverity", "ovlogmodule", "ovlogfilelimit"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ovlog-cmdline-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gDir = pattern;
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(gDir, ignored);
  });
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsCOMPtr<nsIGenericFactory> factory;
  if (NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar))) ||
      NS_FAILED(NS_NewGenericFactory(getter_AddRefs(factory), &kLoggingRow)) ||
      NS_FAILED(registrar->RegisterFactory(kLoggingRow.mCID, kLoggingRow.mDescription, kLoggingRow.mContractID,
                                           factory)))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::vector<std::string> args;
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  for (size_t start = 0; start <= text.size() && args.size() < 64;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (OV_LogIsRuntimeEnabled("fuzz", 3) != 1 && OV_LogInit(gDir.c_str(), 1 << 20, 5) != PR_SUCCESS) abort();
  OV_LogScreenAll(0);

  nsCOMPtr<nsICommandLine> cmdLine;
  if (NS_FAILED(NS_NewCommandLine(args, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(cmdLine))))
    return 0;
  nsRefPtr<ovLogStartup> startup = new ovLogStartup();
  nsresult rv = startup->Handle(cmdLine);
  if (NS_SUCCEEDED(rv)) {
    // Every flag of ours is gone (a flag given last without its value
    // would have failed the call).
    for (const char* flag : kOurFlags) {
      PRInt32 index = -1;
      cmdLine->FindFlag(NS_ConvertASCIItoUTF16(nsCString(flag)), PR_FALSE, &index);
      if (index >= 0) abort();
    }
    if (startup->FileLimit() < 1) abort();
    if (startup->Severity() > 3) abort();
    bool open = OV_LogIsRuntimeEnabled("fuzz", 3) == 1;
    if (open == startup->Suppressed()) abort();
  }
  // Keep the directory small whatever limit the flags set.
  OV_LogSetFileLimit(5);
  return 0;
}
