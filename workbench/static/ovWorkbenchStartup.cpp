/*
 * Imports the certificate authorities listed in kAuthorities and then starts the network level
 * beneath, so that no network start happens without them. Init walks the table, and
 * InstallAuthority takes each entry from its file to the certificate database, leaving alone a
 * nickname that is already there. The static preference helpers serve derived levels: GetBranch
 * gives the branch, and the Read functions take one value each from it.
 */
#include "workbench/static/ovWorkbenchStartup.h"

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovICertificationUtil.h"
#include "ovILocation.h"
#include "ovLog.h"

#define OV_LOG_MODULE "workbench_startup"

const ovWorkbenchStartup::Authority ovWorkbenchStartup::kAuthorities[5] = {
    {"OvelandiRootCA.crt", OV_ROOT_CA_NICKNAME},
    {"OvelandiUsersCA.crt", OV_USERS_CA_NICKNAME},
    {"OvelandiGroupsCA.crt", OV_GROUPS_CA_NICKNAME},
    {"OvelandiRegistratorsCA.crt", OV_REGISTRATORS_CA_NICKNAME},
    {"OvelandiHubsCA.crt", OV_HUBS_CA_NICKNAME},
};

NS_IMETHODIMP ovWorkbenchStartup::Init() {
  nsresult rv;
  // The first failure ends the start-up before ovNetworkStartup::Init runs. Authorities imported
  // by then are not removed; a later Init finds them by nickname and passes over them.
  for (const Authority& authority : kAuthorities) {
    rv = InstallAuthority(authority.mFile, authority.mNickname);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = ovNetworkStartup::Init();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovWorkbenchStartup::InstallAuthority(const char* aFile, const char* aNickname) {
  nsresult rv;
  nsCOMPtr<ovICertificationUtil> certification = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILocation> location = do_CreateInstance(OV_LOCATION_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = location->GetExtensionDirectory(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->AppendNative(NS_LITERAL_CSTRING(OV_CERTIFICATES_DIRECTORY));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->AppendNative(nsDependentCString(aFile));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> certificate;
  // The file is imported before the nickname is looked up, so a missing or unreadable file fails
  // Init even when the authority is already installed.
  rv = certification->ImportCertificateFromFile(file, getter_AddRefs(certificate));
  NS_ENSURE_SUCCESS(rv, rv);
  const nsDependentCString nickname(aNickname);
  PRBool found = PR_FALSE;
  rv = certification->HasCertificate(nickname, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  // The nickname alone decides: a changed certificate file under a known nickname does not replace
  // the installed one.
  if (found) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding %s certificate authority", aNickname);
  rv = certification->ImportCertificate(nickname, OV_CA_TRUST, certificate, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovWorkbenchStartup::Shutdown() {
  nsresult rv = ovNetworkStartup::Shutdown();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovWorkbenchStartup::GetState(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }

nsresult ovWorkbenchStartup::GetBranch(nsIPrefBranch** aBranch) {
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The names given to the Read functions are relative to this prefix: "port" reads
  // "ovelandi.port".
  return prefs->GetBranch("ovelandi.", aBranch);
}

void ovWorkbenchStartup::ReadString(nsIPrefBranch* aBranch, const char* aName, nsCString& aValue) {
  char* value = nullptr;
  // GetCharPref hands over an allocated string, which is freed here once aValue has its copy.
  if (NS_SUCCEEDED(aBranch->GetCharPref(aName, &value)) && value) {
    aValue.Assign(value);
    nsMemory::Free(value);
  }
}

void ovWorkbenchStartup::ReadInt(nsIPrefBranch* aBranch, const char* aName, PRInt32* aValue) {
  // Read into a local first, so that a failing call cannot disturb the caller's default.
  PRInt32 value = 0;
  if (NS_SUCCEEDED(aBranch->GetIntPref(aName, &value))) *aValue = value;
}

void ovWorkbenchStartup::ReadBool(nsIPrefBranch* aBranch, const char* aName, PRBool* aValue) {
  PRBool value = PR_FALSE;
  if (NS_SUCCEEDED(aBranch->GetBoolPref(aName, &value))) *aValue = value;
}
