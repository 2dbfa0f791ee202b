// Opens logging at "xpcom-startup" in <profile>/ovelandi/log, applies the
// logging flags of the command line and the preference for the number of
// log files when the platform hands it the command line, and closes
// logging at "xpcom-shutdown". Main thread only.
#ifndef OV_CORE_SRC_OVLOGSTARTUP_H_
#define OV_CORE_SRC_OVLOGSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"
#include "nsICommandLineHandler.h"

class ovLogStartup final : public ovObserveSubscriber, public nsICommandLineHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICOMMANDLINEHANDLER

  static constexpr PRUint32 kFileSizeLimit = 0x200000;
  // Until the preference is known nothing may be deleted.
  static constexpr PRUint32 kStartupFileLimit = 100000;
  static constexpr PRUint32 kDefaultFileLimit = 20;

  ovLogStartup();

  // The help text of the handler.
  static const char kHelpText[];

  // A number of files from the text of -ovlogfilelimit: false when it is no
  // base-10 integer; values below 1 give the default.
  static bool ParseFileLimit(const nsAString& aValue, PRUint32* aLimit);
  // 0..3 for "marrow".."skin" in any case; false for any other word.
  static bool ParseSeverity(const nsAString& aValue, PRUint32* aSeverity);

  PRUint32 Severity() const { return mSeverity; }
  PRUint32 FileLimit() const { return mFileLimit; }
  bool Suppressed() const { return mSuppress; }
  bool ScreenAll() const { return mScreen; }

 private:
  ~ovLogStartup() override = default;

  static nsresult OnStartup(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnShutdown(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult Startup();
  // ovelandi.logfilelimit into the file limit, or into suppress for 0.
  nsresult ReadFileLimitPreference();

  bool mStarted = false;
  bool mSuppress = false;
  PRUint32 mSeverity = 3;
  bool mScreen = false;
  PRUint32 mFileLimit = kStartupFileLimit;
};

#endif  // OV_CORE_SRC_OVLOGSTARTUP_H_
