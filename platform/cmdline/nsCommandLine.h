// The command line object handed to the handlers (see nsICommandLine.h).
// Used by one thread at a time, like the start-up that makes it.
#ifndef OV_PLATFORM_CMDLINE_NSCOMMANDLINE_H_
#define OV_PLATFORM_CMDLINE_NSCOMMANDLINE_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsICommandLine.h"
#include "nsIFile.h"

class nsCommandLine final : public nsICommandLine {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICOMMANDLINE

  // aArgs without the program name, as the process got them (UTF-8).
  nsCommandLine(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir, PRUint32 aState);

 private:
  ~nsCommandLine() override = default;
  static bool Matches(const nsString& aArgument, const nsAString& aFlag, bool aCaseSensitive);

  std::vector<nsString> mArgs;
  nsCOMPtr<nsIFile> mWorkingDir;
  PRUint32 mState;
  bool mPreventDefault = false;
};

#endif  // OV_PLATFORM_CMDLINE_NSCOMMANDLINE_H_
