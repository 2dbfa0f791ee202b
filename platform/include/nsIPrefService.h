// The preferences service "@mozilla.org/preferences-service;1": the root
// of the preference tree (it answers nsIPrefBranch/nsIPrefBranch2 itself,
// with root "") and the files behind it.
//
// Where values come from: on creation the service reads the defaults of
// every "defaults/preferences/*.js" (files in name order) of the
// application directory ("resource:app") and of each extension directory
// ("XREExtDL"), as the directory service gives them, then the user values
// of "<ProfD>/prefs.js" when the directory service knows "ProfD". The host
// may instead name the user file with ReadUserPrefs. The service is also an
// nsIObserver: "profile-do-change" reads the profile's prefs.js again, and
// "profile-before-change" and "xpcom-shutdown" save it.
//
// A change of a user value is written back to the current user file on a
// thread of the service 500 ms after the first unsaved change (changes
// meanwhile go with it), and at once at "profile-before-change",
// "xpcom-shutdown" and the service's destruction: a crash loses at most
// the last 500 ms of changes. The file is written whole to a temporary
// file, synced, renamed over it and its directory synced: user values
// only, sorted by name.
#ifndef OV_PLATFORM_NSIPREFSERVICE_H_
#define OV_PLATFORM_NSIPREFSERVICE_H_

#include "nsISupports.h"

class nsIFile;
class nsIPrefBranch;

#define NS_IPREFSERVICE_IID \
  { 0xc7938600, 0x6c60, 0x4329, { 0xb5, 0x4b, 0x8b, 0x12, 0xa8, 0x73, 0x07, 0x06 } }

#define NS_PREFSERVICE_CONTRACTID "@mozilla.org/preferences-service;1"
#define NS_PREFSERVICE_CID \
  { 0xe8644273, 0x5c2d, 0x437d, { 0x88, 0x1f, 0xee, 0xb3, 0x37, 0x9e, 0x78, 0x86 } }

class nsIPrefService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFSERVICE_IID)

  // Drops every user value and reads aFile (null: the profile's prefs.js),
  // which becomes the file changes are saved to. A missing file is an
  // empty one. Observers hear about every value that changed.
  NS_IMETHOD ReadUserPrefs(nsIFile* aFile) = 0;
  // Drops every preference, defaults included, and reads the defaults again.
  NS_IMETHOD ResetPrefs() = 0;
  NS_IMETHOD ResetUserPrefs() = 0;
  // Writes the user values to aFile (null: the current user file;
  // NS_ERROR_NOT_INITIALIZED when there is none).
  NS_IMETHOD SavePrefFile(nsIFile* aFile) = 0;
  // A branch over the user-visible values; "" or null is the root.
  NS_IMETHOD GetBranch(const char* aPrefRoot, nsIPrefBranch** aResult) = 0;
  // A branch whose reads and writes go to the defaults; its values are
  // never saved.
  NS_IMETHOD GetDefaultBranch(const char* aPrefRoot, nsIPrefBranch** aResult) = 0;
};

#define NS_DECL_NSIPREFSERVICE                                                 \
  NS_IMETHOD ReadUserPrefs(nsIFile* aFile) override;                           \
  NS_IMETHOD ResetPrefs() override;                                            \
  NS_IMETHOD ResetUserPrefs() override;                                        \
  NS_IMETHOD SavePrefFile(nsIFile* aFile) override;                            \
  NS_IMETHOD GetBranch(const char* aPrefRoot, nsIPrefBranch** aResult) override; \
  NS_IMETHOD GetDefaultBranch(const char* aPrefRoot, nsIPrefBranch** aResult) override;

#endif  // OV_PLATFORM_NSIPREFSERVICE_H_
