/*
 * Adds the key slot login to the core start-up. The core level starts first, and if the login step
 * then reports a failure the core is shut down again.
 */
#include "security/static/ovSecurityStartup.h"

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovICertificationUtil.h"
#include "ovLog.h"
#include "ovSecurityErrors.h"

#define OV_LOG_MODULE "security_startup"

NS_IMETHODIMP ovSecurityStartup::Init() {
  nsresult rv = ovStartup::Init();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = LoginToKeySlot();
  if (NS_FAILED(rv)) {
    // What the core level started must not outlive a failed start.
    ovStartup::Shutdown();
  }
  // Still the login's error: the result of the shutdown above is not looked at.
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Tries a login without asking the user and prompts when that is rejected. A slot not yet
// initialized does not stop the start, but a failed prompt does.
nsresult ovSecurityStartup::LoginToKeySlot() {
  nsresult rv;
  nsCOMPtr<ovICertificationUtil> certification = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = certification->Login("");
  if (rv == NS_ERROR_NOT_INITIALIZED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Default key slot has not yet been initialized");
  } else if (rv == OV_ERROR_AUTHENTICATION_FAILED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Default key slot has already been initialized, prompting for password");
    rv = certification->PromptForPassword();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovSecurityStartup::Shutdown() {
  nsresult rv = ovStartup::Shutdown();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSecurityStartup::GetState(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
