/*
 * Answers chat UI calls with console output alone: a link click becomes one printed line, its
 * target copied by length, its command in decimal.
 */
#include "host/console/ovConsoleChatUIService.h"

#include <string>

#include "host/console/ovConsoleOutput.h"

NS_IMPL_ISUPPORTS(ovConsoleChatUIService, ovIChatUIService)

NS_IMETHODIMP ovConsoleChatUIService::Init() { return NS_OK; }

NS_IMETHODIMP ovConsoleChatUIService::PropagateLinkClick(const nsACString& aTarget, PRInt32 aCommand) {
  ovConsoleSay("chat link " + std::string(aTarget.BeginReading(), aTarget.Length()) + "/" + std::to_string(aCommand));
  return NS_OK;
}
