// Message boxes and OK/Cancel questions for code on any thread: the dialog
// is posted to the UI thread and shown there through the platform's window
// watcher, with at most one of these dialogs open at a time. A request made
// while one is open is dropped (and logged); requests made before the
// first one opened are shown one after another.
#ifndef OV_CORE_STATIC_OVPROMPTUTILS_H_
#define OV_CORE_STATIC_OVPROMPTUTILS_H_

#include "nsString.h"

class ovPromptUtils {
 public:
  // Without aConfirm a message box with OK, with it an OK/Cancel question.
  // Returns whether the dialog could be posted (0 also when it was dropped
  // because another is open); the answer itself is only logged: OK to a
  // question counts as a failure of the dialog, Cancel as success.
  static nsresult ShowAlert(const nsAString& aTitle, const nsAString& aText, PRBool aConfirm);

  // True while one of these dialogs is open on the UI thread.
  static bool IsDialogShown();

  ovPromptUtils() = delete;
};

#endif  // OV_CORE_STATIC_OVPROMPTUTILS_H_
