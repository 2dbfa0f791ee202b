// Running the command-line handlers, for the host.
//
//   if (NS_CommandLineAsksForHelp(args)) { print usage + NS_GetCommandLineHelp; exit }
//   rv = NS_RunCommandLineHandlers(args, workingDir);
//
// Handlers are the "command-line-handler" category entries in entry-name
// order (byte order); each entry's value is a contract ID, obtained as a
// service and asked for nsICommandLineHandler. Every handler runs even
// when an earlier one failed, except that NS_ERROR_ABORT stops the run;
// the result is the first failure (after all have run), so that the host
// can report it. An entry whose service cannot be had is logged and
// skipped. Arguments left over starting with "-" are logged as unknown.
#ifndef OV_PLATFORM_NSCOMMANDLINEUTILS_H_
#define OV_PLATFORM_NSCOMMANDLINEUTILS_H_

#include <string>
#include <vector>

#include "nsString.h"

class nsICommandLine;
class nsIFile;

// aArgs: the arguments after the program name, UTF-8.
nsresult NS_NewCommandLine(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir, PRUint32 aState,
                           nsICommandLine** aResult);
nsresult NS_RunCommandLineHandlers(nsICommandLine* aCommandLine);
// aResult (may be null) gets the command line as the handlers left it.
nsresult NS_RunCommandLineHandlers(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir,
                                   nsICommandLine** aResult = nullptr);
// The help texts of all handlers, in handler order.
nsresult NS_GetCommandLineHelp(nsACString& aText);
// "-help", "--help", "-h" or "-?" among the arguments.
bool NS_CommandLineAsksForHelp(const std::vector<std::string>& aArgs);

#endif  // OV_PLATFORM_NSCOMMANDLINEUTILS_H_
