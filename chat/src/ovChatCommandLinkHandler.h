// The handler of the "ovelandichat" scheme: a followed link
// "ovelandichat:<target>/<command>" is a command to the chat user
// interface (ovIChatUIService::PropagateLinkClick); no channel is ever
// opened for it. Main thread (the IO service's); the kept user-interface
// service is touched only there.
#ifndef OV_CHAT_SRC_OVCHATCOMMANDLINKHANDLER_H_
#define OV_CHAT_SRC_OVCHATCOMMANDLINKHANDLER_H_

#include "nsCOMPtr.h"
#include "nsIProtocolHandler.h"
#include "nsString.h"

#include "ovIChatUIService.h"

#define OV_CHAT_LINK_SCHEME "ovelandichat"

class ovChatCommandLinkHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER

  ovChatCommandLinkHandler() = default;

  // A link's path: the text before the first "/" and a decimal command
  // number of 32 bits after it, up to the end. The analyzer's failure for a
  // path of another form, NS_ERROR_CANNOT_CONVERT_DATA for a number out of
  // range.
  static nsresult ParsePath(const nsACString& aPath, nsACString& aTarget, PRInt32* aCommand);

 private:
  ~ovChatCommandLinkHandler() = default;

  nsCOMPtr<ovIChatUIService> mUIService;
};

#endif  // OV_CHAT_SRC_OVCHATCOMMANDLINKHANDLER_H_
