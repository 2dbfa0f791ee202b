/*
 * Prints an alert as one console line, converting title and text from UTF-16 to UTF-8 for
 * ovConsoleSay. The remaining arguments are ignored.
 */
#include "host/console/ovConsoleAlert.h"

#include "host/console/ovConsoleOutput.h"
#include "nsString.h"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovConsoleAlert, ovIAlertService)

NS_IMETHODIMP ovConsoleAlert::ShowAlertNotification(const nsAString&, const nsAString& aTitle,
                                                    const nsAString& aText, PRBool, const nsAString&,
                                                    nsIObserver*) {
  nsCString title, text;
  CopyUTF16toUTF8(aTitle, title);
  CopyUTF16toUTF8(aText, text);
  // Built from get(), so text after an embedded zero character is not printed.
  ovConsoleSay("alert: " + std::string(title.get()) + ": " + std::string(text.get()));
  return NS_OK;
}
