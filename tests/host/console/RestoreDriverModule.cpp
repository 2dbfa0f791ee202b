// A test module for a console host: at "ovelandi-post-startup" the
// product's account restore client asks for the account of the address in
// the preference "ovelandi.test.restore" and, once asked, waits for the
// mailed link. Each end is a line on standard output:
//   restore requested: RESULT MESSAGE
//   restore waiting (status N)
//   restore finished: RESULT MESSAGE (status N)
// RESULT is eight hex digits, MESSAGE "-" when empty.
#include <cstdio>
#include <new>
#include <string>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIAccountRestoreClientService.h"
#include "ovIRegistrationClientService.h"

namespace {

#define RESTORE_DRIVER_CID \
  { 0x7b2e9c14, 0x3f60, 0x4a8d, { 0xb1, 0x57, 0x0c, 0x93, 0x4e, 0xd2, 0x68, 0x1f } }
#define RESTORE_DRIVER_CONTRACTID "@ovelandi/test/restore-driver;1"

std::string Outcome(nsresult aResult, const nsACString& aMessage) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(aResult));
  return std::string(hex) + " " + (aMessage.IsEmpty() ? "-" : std::string(aMessage.BeginReading(), aMessage.Length()));
}

PRInt32 Status(ovIAccountRestoreClientService* aService) {
  PRInt32 status = -1;
  aService->GetRestoreStatus(&status);
  return status;
}

// Called on the main thread (the client's proxy).
class RestoreListener final : public ovIRegistrationListener {
 public:
  NS_DECL_ISUPPORTS
  explicit RestoreListener(ovIAccountRestoreClientService* aService) : mService(aService) {}
  NS_IMETHOD OnFinished(nsresult aResult, const nsACString& aMessage) override {
    if (!mRequested) {
      mRequested = true;
      ovConsoleSay("restore requested: " + Outcome(aResult, aMessage));
      if (NS_FAILED(aResult)) return NS_OK;
      nsresult rv = mService->WaitForConfirmation(this);
      if (NS_FAILED(rv)) {
        ovConsoleSay("restore finished: " + Outcome(rv, nsCString()) + " (status " + std::to_string(Status(mService)) + ")");
        return NS_OK;
      }
      ovConsoleSay("restore waiting (status " + std::to_string(Status(mService)) + ")");
      return NS_OK;
    }
    ovConsoleSay("restore finished: " + Outcome(aResult, aMessage) + " (status " + std::to_string(Status(mService)) + ")");
    return NS_OK;
  }
  NS_IMETHOD OnProgress(const nsACString&) override { return NS_OK; }

 private:
  ~RestoreListener() = default;
  nsCOMPtr<ovIAccountRestoreClientService> mService;
  bool mRequested = false;
};
NS_IMPL_ISUPPORTS(RestoreListener, ovIRegistrationListener)

class RestoreDriver final : public ovObserveSubscriber {
 public:
  RestoreDriver() { Subscribe("ovelandi-post-startup", this, &OnPostStartup); }

 private:
  ~RestoreDriver() = default;

  static nsresult OnPostStartup(void*, nsISupports*, const char*, const PRUnichar*) {
    Restore();
    return NS_OK;
  }
  static void Restore() {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    char* value = nullptr;
    if (!prefs || NS_FAILED(prefs->GetCharPref("ovelandi.test.restore", &value)) || !value) return;
    const nsCString email(value);
    nsMemory::Free(value);
    nsresult rv;
    // The start-up's own client, on its network context.
    nsCOMPtr<ovIAccountRestoreClientService> service = do_GetService(OV_ACCOUNTRESTORECLIENTSERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv) || !service) {
      ovConsoleSay("restore requested: " + Outcome(rv, nsCString("no restore client")));
      return;
    }
    nsCOMPtr<RestoreListener> listener = new RestoreListener(service);
    rv = service->RestoreAccount(email, listener);
    if (NS_FAILED(rv)) ovConsoleSay("restore requested: " + Outcome(rv, nsCString("RestoreAccount")));
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(RestoreDriver)

const nsModuleComponentInfo kComponents[] = {
    {"Restore Driver", RESTORE_DRIVER_CID, RESTORE_DRIVER_CONTRACTID, RestoreDriverConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovRestoreDriverModule, kComponents)
