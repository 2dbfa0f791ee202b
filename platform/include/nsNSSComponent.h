// The security manager "@mozilla.org/psm;1". Getting it as a service is
// what opens NSS: there is no interface to call, its existence is the
// contract (callers then use NSS directly).
//
// Creating it:
//   - opens the NSS databases of the profile read-write: "sql:" + the
//     directory service's "ProfD" (NS_APP_USER_PROFILE_50_DIR), which the
//     host's directory provider answers; cert9.db and key4.db are created
//     when missing, and the database files are kept at mode 0600. No
//     built-in root certificates are loaded: the system trusts only the
//     authorities it installs itself;
//   - allows SHA-1 in signatures, even where a policy module of the
//     profile disallows it, and enables the PKCS#12 ciphers (RC2, RC4,
//     DES, triple-DES, AES; triple-DES preferred). PKCS#12 passwords are
//     given to NSS as BMP items (big-endian 16-bit units, a zero unit at
//     the end), for export as for import;
//   - installs NSS's password callback. NSS passes it the window context
//     of the call (the wincx of PK11_Authenticate and friends), which must
//     be null or an nsIInterfaceRequestor*: its nsIPrompt is asked, else a
//     prompter of the window watcher for the active window. The callback
//     asks again after each wrong password (at most kMaxPasswordRetries
//     times in a row, so a prompt that never cancels cannot loop NSS
//     forever) and hands NSS the answer as UTF-8; a cancelled prompt
//     cancels the login.
// Without a profile directory, or when NSS cannot open it, creation fails
// with that error and NSS stays closed.
//
// Lifetime: once opened, NSS stays open until "xpcom-shutdown", even if
// every caller lets go of the component (the observer service holds it:
// callers rely on NSS being open once the component was obtained). At
// "xpcom-shutdown" the component stops observing, and NSS is shut down when
// the last holder lets go, normally the service manager, which releases it
// after the services created later, the ones that can hold NSS objects.
// When NSS still reports objects in use then, that is logged as a warning.
// Several instances share one NSS: it closes with the last of them.
#ifndef OV_PLATFORM_NSNSSCOMPONENT_H_
#define OV_PLATFORM_NSNSSCOMPONENT_H_

#include "nsIObserver.h"

#define NS_PSM_CONTRACTID "@mozilla.org/psm;1"
#define NS_NSSCOMPONENT_CID \
  { 0xa6fee899, 0x71aa, 0x44ea, { 0x83, 0x9a, 0xea, 0x4a, 0x3f, 0x5d, 0x77, 0x23 } }

struct NSSInitContextStr;

class nsNSSComponent final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  static constexpr unsigned kMaxPasswordRetries = 10;

  nsNSSComponent() = default;
  nsresult Init();

 private:
  ~nsNSSComponent();

  NSSInitContextStr* mContext = nullptr;
  bool mObserving = false;
};

#endif  // OV_PLATFORM_NSNSSCOMPONENT_H_
