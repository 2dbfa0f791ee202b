#include "nsNSSComponent.h"

#include <ciferfam.h>
#include <nss.h>
#include <p12plcy.h>
#include <pk11pub.h>
#include <secerr.h>
#include <secoid.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDOMWindow.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsIPrompt.h"
#include "nsIWindowWatcher.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

#define OV_LOG_MODULE "psm"

namespace {

const char kShutdownTopic[] = "xpcom-shutdown";

// Live NSS contexts of this component; the password callback belongs to
// NSS as a whole, so it is removed only with the last one.
std::mutex gContextLock;
unsigned gContextCount = 0;

#define PSM_LOG(_type, ...) NS_LogPlatformMessage(_type, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2, __VA_ARGS__)

// The window context's prompt, else one of the window watcher for the
// active window.
already_AddRefed<nsIPrompt> PromptFor(void* aWindowContext) {
  nsCOMPtr<nsIPrompt> prompt;
  if (aWindowContext) {
    auto* requestor = static_cast<nsIInterfaceRequestor*>(aWindowContext);
    requestor->GetInterface(NS_GET_IID(nsIPrompt), getter_AddRefs(prompt));
  }
  if (!prompt) {
    nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID);
    if (watcher) {
      nsCOMPtr<nsIDOMWindow> active;
      watcher->GetActiveWindow(getter_AddRefs(active));
      watcher->GetNewPrompter(active, getter_AddRefs(prompt));
    }
  }
  return prompt.forget();
}

char* PasswordCallback(PK11SlotInfo* aSlot, PRBool aRetry, void* aWindowContext) {
  // NSS asks again for as long as answers come and are wrong.
  thread_local unsigned tRetries = 0;
  tRetries = aRetry ? tRetries + 1 : 0;
  const char* token = PK11_GetTokenName(aSlot);
  if (tRetries > nsNSSComponent::kMaxPasswordRetries) {
    PSM_LOG(1, "giving up on the password of \"%s\" after %d wrong answers", token, int(tRetries));
    return nullptr;
  }

  nsCOMPtr<nsIPrompt> prompt = PromptFor(aWindowContext);
  if (!prompt) {
    PSM_LOG(2, "no prompt to ask for the password of \"%s\"", token);
    return nullptr;
  }

  nsCString text;
  if (aRetry) text.Append("The password was not correct. ");
  text.Append("Enter the master password for \"");
  text.Append(token ? token : "");
  text.Append("\".");
  NS_ConvertUTF8toUTF16 wideText(text);

  PRUnichar* password = nullptr;
  PRBool confirmed = PR_FALSE;
  nsresult rv = prompt->PromptPassword(u"Password Required", wideText.get(), &password, nullptr, nullptr, &confirmed);
  if (NS_FAILED(rv) || !confirmed || !password) {
    NS_FreeSecretUTF16(password);
    return nullptr;
  }

  nsSecretBuffer utf8;
  size_t units = 0;
  while (password[units]) ++units;
  NS_CopyUTF16toSecretUTF8(password, units, utf8);
  NS_FreeSecretUTF16(password);
  // NSS wipes and frees what it is given (PORT_Free).
  return PORT_Strdup(utf8.CString());
}

// NSS converts PKCS#12 passwords "to Unicode" through this hook. The
// system hands NSS its PKCS#12 passwords already as BMP items (big-endian
// 16-bit units and a zero unit), so the way there keeps the bytes as they
// are; the way back keeps the low byte of each unit and refuses anything
// outside ASCII. Without a hook NSS cannot make password-encrypted safes.
PRBool ConvertPkcs12Password(PRBool aToUnicode, unsigned char* aIn, unsigned int aInLength, unsigned char* aOut,
                             unsigned int aMaxOutLength, unsigned int* aOutLength, PRBool aSwapBytes) {
  if (aToUnicode) {
    if (aInLength > aMaxOutLength || aInLength % 2) return PR_FALSE;
    memcpy(aOut, aIn, aInLength);
    *aOutLength = aInLength;
    return PR_TRUE;
  }
  if (aInLength % 2 || aInLength / 2 > aMaxOutLength) return PR_FALSE;
  for (unsigned int i = 0; i < aInLength / 2; ++i) {
    if (aIn[2 * i] != 0 || aIn[2 * i + 1] > 0x7f) return PR_FALSE;
    aOut[i] = aIn[2 * i + 1];
  }
  *aOutLength = aInLength / 2;
  return PR_TRUE;
}

void ApplyPolicies() {
  // Every signature of the system is SHA-1 with RSA.
  static const SECOidTag kSignature[] = {SEC_OID_SHA1, SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION};
  for (SECOidTag tag : kSignature)
    if (NSS_SetAlgorithmPolicy(tag, NSS_USE_ALG_IN_SIGNATURE | NSS_USE_ALG_IN_PKCS12, 0) != SECSuccess)
      PSM_LOG(2, "cannot allow %s in signatures (NSS error %d)", SECOID_FindOIDTagDescription(tag), PORT_GetError());

  // The PKCS#12 files of the system use the SHA-1 based PBE ciphers.
  static const SECOidTag kPkcs12[] = {
      SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC,   SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC2_CBC,
      SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC4,       SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC4,
      SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC,
      SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_2KEY_TRIPLE_DES_CBC,
      SEC_OID_RC2_CBC,
      SEC_OID_RC4,
      SEC_OID_DES_EDE3_CBC};
  for (SECOidTag tag : kPkcs12)
    if (NSS_SetAlgorithmPolicy(tag, NSS_USE_ALG_IN_PKCS12, 0) != SECSuccess)
      PSM_LOG(2, "cannot allow %s in PKCS#12 (NSS error %d)", SECOID_FindOIDTagDescription(tag), PORT_GetError());

  static const long kCiphers[] = {PKCS12_RC2_CBC_40,   PKCS12_RC2_CBC_128,  PKCS12_RC4_40,
                                  PKCS12_RC4_128,      PKCS12_DES_56,       PKCS12_DES_EDE3_168,
                                  PKCS12_AES_CBC_128,  PKCS12_AES_CBC_192,  PKCS12_AES_CBC_256};
  for (long cipher : kCiphers)
    if (SEC_PKCS12EnableCipher(cipher, 1) != SECSuccess)
      PSM_LOG(2, "cannot enable PKCS#12 cipher %ld (NSS error %d)", cipher, PORT_GetError());
  SEC_PKCS12SetPreferredCipher(PKCS12_DES_EDE3_168, 1);
  PORT_SetUCS2_ASCIIConversionFunction(ConvertPkcs12Password);
}

// The databases hold the user's private keys: owner only, whatever the
// umask or the tool that made them.
void SecureDatabaseFiles(const std::string& aDirectory) {
  for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
    std::string path = aDirectory + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) == 0600) continue;
    if (chmod(path.c_str(), 0600) != 0) PSM_LOG(2, "cannot restrict %s to its owner (errno %d)", path.c_str(), errno);
  }
}

}  // namespace

NS_IMPL_ISUPPORTS(nsNSSComponent, nsIObserver)

nsresult nsNSSComponent::Init() {
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> profile;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  if (NS_FAILED(rv) || !profile) {
    PSM_LOG(2, "no profile directory (%s) to open the NSS databases in", NS_APP_USER_PROFILE_50_DIR);
    return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  }
  nsCString path;
  rv = profile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string directory(path.View());
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    PSM_LOG(2, "profile directory %s does not exist", directory.c_str());
    return NS_ERROR_FILE_NOT_FOUND;
  }

  std::string config = "sql:" + directory;
  {
    std::lock_guard<std::mutex> lock(gContextLock);
    mContext = NSS_InitContext(config.c_str(), "", "", SECMOD_DB, nullptr, NSS_INIT_NOROOTINIT);
    if (!mContext) {
      PSM_LOG(2, "cannot open the NSS databases in %s (NSS error %d)", directory.c_str(), PORT_GetError());
      return NS_ERROR_NOT_AVAILABLE;
    }
    ++gContextCount;
    SecureDatabaseFiles(directory);
    ApplyPolicies();
    PK11_SetPasswordFunc(PasswordCallback);
  }

  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = observers->AddObserver(this, kShutdownTopic, PR_FALSE);
  mObserving = NS_SUCCEEDED(rv);
  if (!mObserving) NS_WARNING("no observer service: NSS closes as soon as the security manager goes away");
  NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "NSS opened in %s", config.c_str());
  return NS_OK;
}

nsNSSComponent::~nsNSSComponent() {
  if (!mContext) return;
  std::lock_guard<std::mutex> lock(gContextLock);
  if (--gContextCount == 0) PK11_SetPasswordFunc(nullptr);
  if (NSS_ShutdownContext(mContext) == SECSuccess) {
    NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "NSS context closed");
  } else if (PORT_GetError() == SEC_ERROR_BUSY) {
    NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, this, 2,
                          "NSS shut down with objects still in use (leaked)");
  } else {
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "NSS shutdown failed (NSS error %d)",
                          PORT_GetError());
  }
  mContext = nullptr;
}

NS_IMETHODIMP
nsNSSComponent::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  if (!aTopic || strcmp(aTopic, kShutdownTopic) != 0 || !mObserving) return NS_OK;
  // The observer service holds us strongly; letting go here leaves the
  // service manager's reference (if any) as the last one.
  mObserving = false;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->RemoveObserver(this, kShutdownTopic);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR_INIT(nsNSSComponent, Init)
NS_PLATFORM_COMPONENT(NSSComponent, "Security Manager", NS_NSSCOMPONENT_CID, NS_PSM_CONTRACTID,
                      nsNSSComponentConstructor);
