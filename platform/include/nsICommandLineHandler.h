// A handler of the command line, registered in the category
// "command-line-handler" (entry name: its sort key; value: its contract
// ID). Handlers run in the order of their entry names; each takes the
// flags it knows off the command line.
#ifndef OV_PLATFORM_NSICOMMANDLINEHANDLER_H_
#define OV_PLATFORM_NSICOMMANDLINEHANDLER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsICommandLine;

#define NS_ICOMMANDLINEHANDLER_IID \
  { 0xd4b123df, 0x51ee, 0x48b1, { 0xa6, 0x63, 0x00, 0x21, 0x80, 0xe6, 0x0d, 0x3b } }

#define NS_COMMAND_LINE_HANDLER_CATEGORY "command-line-handler"

class nsICommandLineHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMMANDLINEHANDLER_IID)

  // NS_ERROR_ABORT stops the handlers that would follow.
  NS_IMETHOD Handle(nsICommandLine* aCommandLine) = 0;
  // Lines for "-help" (UTF-8), each ended by a line feed.
  NS_IMETHOD GetHelpInfo(nsACString& aHelpInfo) = 0;
};

#define NS_DECL_NSICOMMANDLINEHANDLER                        \
  NS_IMETHOD Handle(nsICommandLine* aCommandLine) override; \
  NS_IMETHOD GetHelpInfo(nsACString& aHelpInfo) override;

#endif  // OV_PLATFORM_NSICOMMANDLINEHANDLER_H_
