/*
 * Ties logging to the life of the application. The constructor subscribes to the startup and
 * shutdown topics, and Startup opens the log with default settings, since flags and preferences
 * are read only later. Handle then takes its flags off the command line, keeps the results in
 * mScreen, mSeverity, mFileLimit and mSuppress, and passes them to the OV_Log functions. When
 * logging is suppressed, it closes the log instead.
 */
#include "ovLogStartup.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceDefs.h"
#include "nsICommandLine.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "logging"

const char ovLogStartup::kHelpText[] =
    "\n"
    "Ovelandi extension logging\n"
    "-ovlogsuppress          suppresses logging to a file either a screen\n"
    "-ovlogscreen            enables output of logging to screen (disabled by deafult)\n"
    "-ovlogseverity marrow     enables the deepest debug logging, not recomended\n"
    "-ovlogseverity bone     enables deep debug logging, slows application, waste disk space\n"
    "-ovlogseverity flesh    enables standard debug logging\n"
    "-ovlogseverity skin     enables only top level logging\n"
    "-ovlogmodule name       enables log of a specified module, this option may be passed mupltiple times\n"
    "-ovlogfilelimit number       changes the limit number of log files, default is 20\n";

ovLogStartup::ovLogStartup() {
  Subscribe("xpcom-startup", this, &ovLogStartup::OnStartup);
  Subscribe("xpcom-shutdown", this, &ovLogStartup::OnShutdown);
}

// nsISupports can be reached through both bases, so the map has to name one of them, nsIObserver,
// to give the object a single identity.
NS_IMPL_ADDREF(ovLogStartup)
NS_IMPL_RELEASE(ovLogStartup)
NS_INTERFACE_MAP_BEGIN(ovLogStartup)
  NS_INTERFACE_MAP_ENTRY(nsICommandLineHandler)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIObserver)
NS_INTERFACE_MAP_END

bool ovLogStartup::ParseFileLimit(const nsAString& aValue, PRUint32* aLimit) {
  // The conversion below loses information on wider characters, so text that has any is refused
  // first.
  if (!IsASCII(aValue)) return false;
  NS_LossyConvertUTF16toASCII text(aValue);
  const char* begin = text.get();
  // strtoll would skip leading blanks; a number is all there is.
  if (!*begin || !(isdigit(static_cast<unsigned char>(*begin)) || *begin == '+' || *begin == '-')) return false;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(begin, &end, 10);
  // A nonzero *end means trailing text or a lone sign: "12x" stops at the "x", and "+" converts
  // nothing. ERANGE and the 32-bit bounds refuse what does not fit, so "2147483648" gives false,
  // while "-5" passes here and becomes the default of 20.
  if (*end || errno == ERANGE || value > PR_INT32_MAX || value < PR_INT32_MIN) return false;
  // A limit below 1 would count the open file among those to delete (or
  // wrap to a limit that deletes nothing): it is taken as the default.
  *aLimit = value < 1 ? kDefaultFileLimit : PRUint32(value);
  return true;
}

// The position of a word in kWords is its severity, so "Bone" gives 1 and "skin" gives 3, and the
// order of the list must not change. For an unknown word aSeverity stays untouched, which lets
// Handle keep its earlier value.
bool ovLogStartup::ParseSeverity(const nsAString& aValue, PRUint32* aSeverity) {
  static const char16_t* const kWords[] = {u"marrow", u"bone", u"flesh", u"skin"};
  for (PRUint32 i = 0; i < 4; ++i) {
    if (aValue.EqualsIgnoreCase(nsString(kWords[i]))) {
      *aSeverity = i;
      return true;
    }
  }
  return false;
}

// aOwner is the pointer the constructor passed to Subscribe, cast back to the class it came from.
nsresult ovLogStartup::OnStartup(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovLogStartup*>(aOwner)->Startup();
}

nsresult ovLogStartup::Startup() {
  // Tells a later Handle on this same object to keep the state instead of setting the defaults
  // again.
  mStarted = true;
  mScreen = false;
  mSeverity = OV_LOG_FLESH;

  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> directory;
  rv = directories->Get(NS_APP_PROFILE_DIR_STARTUP, NS_GET_IID(nsIFile), getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = directory->AppendNative(nsCString("ovelandi"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = directory->AppendNative(nsCString("log"));
  NS_ENSURE_SUCCESS(rv, rv);
  // Mode 0700 opens the log directory to its owner alone. A directory left by an earlier run is no
  // error; other failures end the startup.
  rv = directory->Create(nsIFile::DIRECTORY_TYPE, 0700);
  if (rv != NS_ERROR_FILE_ALREADY_EXISTS) NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  rv = directory->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);

  // Unless Handle has already run, mFileLimit is still kStartupFileLimit, 100000; Handle passes on
  // the real limit once the flag or the preference is known.
  if (OV_LogInit(path.get(), kFileSizeLimit, mFileLimit) != PR_SUCCESS) return NS_ERROR_FAILURE;
  OV_LogNameThread("UI");
  OV_LogSetOutputSeverity(mSeverity);
  OV_LogScreenAll(mScreen);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Logging initialized with severity %d and %s screen output",
              int(mSeverity), mScreen ? "enabled" : "disabled");
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Logging directory is %s", path.get());
  return NS_OK;
}

nsresult ovLogStartup::OnShutdown(void*, nsISupports*, const char*, const PRUnichar*) {
  OV_LogMessage(OV_LOG_TYPE_INFO, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, OV_LOG_SKIN, "Closed logging");
  OV_LogClose();
  return NS_OK;
}

nsresult ovLogStartup::ReadFileLimitPreference() {
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefBranch> branch;
  rv = prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 value = 0;
  // A missing, unreadable or negative value gives 20 files, 0 turns logging off, and a positive
  // value is used as it is. With 0 mFileLimit keeps its former value, which no longer matters
  // because Handle closes the log.
  if (NS_FAILED(branch->GetIntPref("logfilelimit", &value)) || value < 0) {
    mFileLimit = kDefaultFileLimit;
  } else if (value == 0) {
    mSuppress = true;
  } else {
    mFileLimit = PRUint32(value);
  }
  return NS_OK;
}

NS_IMETHODIMP ovLogStartup::Handle(nsICommandLine* aCommandLine) {
  NS_ENSURE_ARG_POINTER(aCommandLine);
  // A host may hand the command line to another instance than the one it
  // started: that one starts from what "xpcom-startup" set up.
  if (!mStarted) {
    mStarted = true;
    mScreen = false;
    mSeverity = OV_LOG_FLESH;
  }
  // A flag given more than once is all taken off the command line (the
  // handlers after this one would see it as unknown); the last value counts.
  auto takeFlag = [&](const char16_t* aName, bool& aSet) -> nsresult {
    // Starts true only to enter the loop; HandleFlag sets it anew each round. aSet is raised but
    // not cleared here, so a missing flag leaves an earlier true standing.
    PRBool found = PR_TRUE;
    while (found) {
      nsresult flagRv = aCommandLine->HandleFlag(nsString(aName), PR_FALSE, &found);
      if (NS_FAILED(flagRv)) return flagRv;
      if (found) aSet = true;
    }
    return NS_OK;
  };
  auto takeValue = [&](const char16_t* aName, nsString& aValue) -> nsresult {
    // A void string means the flag was not given, which is not the same as an empty value. With
    // "-ovlogseverity bone -ovlogseverity skin" the loop takes "bone", then "skin", then a void
    // string, and aValue ends as "skin".
    aValue.SetIsVoid(true);
    for (;;) {
      nsString next;
      nsresult valueRv = aCommandLine->HandleFlagWithParam(nsString(aName), PR_FALSE, next);
      if (NS_FAILED(valueRv)) return valueRv;
      if (next.IsVoid()) return NS_OK;
      aValue = next;
    }
  };
  nsresult rv = takeFlag(u"ovlogsuppress", mSuppress);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = takeFlag(u"ovlogscreen", mScreen);
  NS_ENSURE_SUCCESS(rv, rv);

  nsString value;
  rv = takeValue(u"ovlogfilelimit", value);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!value.IsVoid()) {
    // An unparsable value leaves the limit as it is; the preference stays unread.
    ParseFileLimit(value, &mFileLimit);
  } else {
    // Read only when the flag is missing, so a limit on the command line also overrules a
    // preference of 0 that would turn logging off.
    rv = ReadFileLimitPreference();
    NS_ENSURE_SUCCESS(rv, rv);
  }

  rv = takeValue(u"ovlogseverity", value);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!value.IsVoid()) ParseSeverity(value, &mSeverity);

  if (mSuppress) {
    // mSuppress may come from the flag or from a preference of 0. The message goes out before the
    // close, while the log is still open.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Logging suppressed from command line, closing all logging");
    OV_LogClose();
  } else {
    OV_LogSetOutputSeverity(mSeverity);
    OV_LogScreenAll(mScreen);
    OV_LogSetFileLimit(mFileLimit);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Logging setup from command line with severity %d and %s screen output",
                int(mSeverity), mScreen ? "enabled" : "disabled");
  }
  // Module flags are ours even when logging is off: they never reach the
  // other handlers as unknown arguments.
  for (;;) {
    rv = aCommandLine->HandleFlagWithParam(nsString(u"ovlogmodule"), PR_FALSE, value);
    NS_ENSURE_SUCCESS(rv, rv);
    if (value.IsVoid()) break;
    if (!mSuppress) OV_LogScreen(1, NS_LossyConvertUTF16toASCII(value).get());
  }
  return NS_OK;
}

NS_IMETHODIMP ovLogStartup::GetHelpInfo(nsACString& aHelpInfo) {
  aHelpInfo.Assign(kHelpText);
  return NS_OK;
}
