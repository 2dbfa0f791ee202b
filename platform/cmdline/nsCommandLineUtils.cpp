/*
 * Creates command lines, passes them through the registered handlers and gathers the handlers'
 * help text. CollectHandlers reads the handler category, sorts the entry names and gets the
 * service for each, and both running and help work on its list. All handlers share one command
 * line object, so arguments that one removes are gone for those after it. Flags still present at
 * the end are logged as unknown.
 */
#include "nsCommandLineUtils.h"

#include <algorithm>
#include <utility>

#include "nsCOMPtr.h"
#include "nsCommandLine.h"
#include "nsICategoryManager.h"
#include "nsICommandLineHandler.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "cmdline"

namespace {

struct Handler {
  std::string entry;
  nsCOMPtr<nsICommandLineHandler> handler;
};

// The handlers in entry-name order; unobtainable ones are logged and left out.
nsresult CollectHandlers(std::vector<Handler>& aHandlers) {
  nsresult rv;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = categories->EnumerateCategory(NS_COMMAND_LINE_HANDLER_CATEGORY, getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    // An element that is no string names no entry and is skipped without ending the enumeration.
    if (!name) continue;
    nsCString text;
    name->GetData(text);
    names.push_back(text.Storage());
  }
  // The entry name decides who runs first. The comparison is by character, so "m-10" comes before
  // "m-2".
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    char* contract = nullptr;
    // Looked up only now, after the enumeration, so an entry may have been deleted in between; it
    // is then passed over.
    if (NS_FAILED(categories->GetCategoryEntry(NS_COMMAND_LINE_HANDLER_CATEGORY, entry.c_str(), &contract)) ||
        !contract)
      continue;
    nsCOMPtr<nsICommandLineHandler> handler = do_GetService(contract, &rv);
    if (!handler) {
      NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2,
                            "Command-line handler %s (%s) is not available (0x%08x)", entry.c_str(), contract, rv);
    } else {
      aHandlers.push_back({entry, handler});
    }
    // GetCategoryEntry hands over a copy that has to be freed here, and only after the log call
    // above has used it.
    nsMemory::Free(contract);
  }
  return NS_OK;
}

}  // namespace

nsresult NS_NewCommandLine(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir, PRUint32 aState,
                           nsICommandLine** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new nsCommandLine(aArgs, aWorkingDir, aState);
  // The caller receives this reference and has to release it.
  NS_ADDREF(*aResult);
  return NS_OK;
}

nsresult NS_RunCommandLineHandlers(nsICommandLine* aCommandLine) {
  NS_ENSURE_ARG_POINTER(aCommandLine);
  std::vector<Handler> handlers;
  nsresult rv = CollectHandlers(handlers);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult first = NS_OK;
  for (const Handler& h : handlers) {
    rv = h.handler->Handle(aCommandLine);
    if (NS_SUCCEEDED(rv)) continue;
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 3,
                          "Command-line handler %s failed (0x%08x)", h.entry.c_str(), rv);
    // Later handlers still run after a failure, but the first error is the one returned.
    if (NS_SUCCEEDED(first)) first = rv;
    // NS_ERROR_ABORT ends the run at once and skips the check for unknown flags. If an earlier
    // handler failed with another code, that earlier code is returned.
    if (rv == NS_ERROR_ABORT) return first;
  }
  PRInt32 length = 0;
  aCommandLine->GetLength(&length);
  // Whatever still starts with a dash was not removed by a handler. It is only logged and does not
  // change the result.
  for (PRInt32 i = 0; i < length; ++i) {
    nsString arg;
    if (NS_SUCCEEDED(aCommandLine->GetArgument(i, arg)) && arg.First() == u'-')
      NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2, "Unknown command-line flag %s",
                            NS_ConvertUTF16toUTF8(arg).get());
  }
  return first;
}

nsresult NS_RunCommandLineHandlers(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir,
                                   nsICommandLine** aResult) {
  nsCOMPtr<nsICommandLine> commandLine;
  nsresult rv = NS_NewCommandLine(aArgs, aWorkingDir, nsICommandLine::STATE_INITIAL_LAUNCH,
                                  getter_AddRefs(commandLine));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NS_RunCommandLineHandlers(commandLine);
  // The command line is handed out even when a handler failed, so the caller has to release it
  // whatever rv says. forget passes on the existing reference without adding one.
  if (aResult) *aResult = commandLine.forget().take();
  return rv;
}

nsresult NS_GetCommandLineHelp(nsACString& aText) {
  aText.Truncate();
  std::vector<Handler> handlers;
  nsresult rv = CollectHandlers(handlers);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Handler& h : handlers) {
    nsCString info;
    // A handler that cannot give its help is left out, and the others are still listed.
    if (NS_SUCCEEDED(h.handler->GetHelpInfo(info))) aText.Append(info);
  }
  return NS_OK;
}

bool NS_CommandLineAsksForHelp(const std::vector<std::string>& aArgs) {
  for (const std::string& arg : aArgs) {
    std::string lower = arg;
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 127 could give.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Looks at the raw arguments, so it needs neither a command line object nor handlers. "-H" and
    // "--HELP" count, but "--h" does not.
    if (lower == "-help" || lower == "--help" || lower == "-h" || lower == "-?") return true;
  }
  return false;
}
