// Where the headless dialogs get their answers. In this order:
//   1. the answers file the host was given (--answers FILE): answers are
//      taken line by line in the order the dialogs come; once they run
//      out, every further dialog is cancelled;
//   2. without a file, the terminal, when the input is one (questions go
//      to the output side, a password is read with echo off);
//   3. otherwise every dialog is cancelled.
// There is no built-in answer of any kind, and no secret is ever logged;
// secrets (the file's text included) live only in nsSecretBuffers.
//
// Answers file: UTF-8 text, one answer per line, fields separated by TAB;
// empty lines and lines starting with '#' are skipped, a trailing CR is
// dropped. A file of one line without a TAB that is no kind below (as
// `echo SECRET > FILE` writes) is the answer "password<TAB>SECRET".
//   alert                     acknowledges an alert (optional, see below)
//   confirm<TAB>1             OK (0: Cancel) for a confirmation
//   button<TAB>N              confirmEx: the position (0..2) pressed
//   prompt<TAB>TEXT           the text entered in a text prompt
//   password<TAB>SECRET       the password entered (may be empty)
//   login<TAB>USER<TAB>SECRET user name and password
//   select<TAB>N              the index chosen in a list
//   cancel                    cancels the next question, whatever it is
// Any answer may end with one more field, "checked" or "unchecked", which
// sets the check box of a dialog that shows one.
//
// Alerts need no answer: an alert takes the next line only when that line
// is "alert", so a script may or may not acknowledge them. Every other
// dialog takes the next line; a line of another kind (or a button or index
// the dialog does not offer) is used up and the dialog cancelled, with a
// warning naming the line.
#ifndef OV_PLATFORM_NSPROMPTANSWERS_H_
#define OV_PLATFORM_NSPROMPTANSWERS_H_

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nsSecretBuffer.h"
#include "nscore.h"

struct nsPromptAnswer {
  enum Kind : PRUint8 { eAlert, eConfirm, eButton, ePrompt, ePassword, eLogin, eSelect, eCancel };
  Kind kind = eCancel;
  PRInt32 number = 0;  // confirm 0/1, button position, select index
  std::string text;       // prompt text, login user name
  nsSecretBuffer secret;  // password: moves take its block, nothing is left
  PRInt8 check = -1;      // -1 not given, 0 unchecked, 1 checked
  PRUint32 line = 0;      // 1-based line in the file
};

// Parses an answers file. On a malformed line returns false with aError
// naming the line; aOut then holds nothing.
bool NS_ParsePromptAnswers(std::string_view aText, std::vector<nsPromptAnswer>& aOut, std::string& aError);

// One dialog to answer. Texts are UTF-8.
struct nsPromptRequest {
  nsPromptAnswer::Kind kind = nsPromptAnswer::eAlert;  // never eCancel
  std::string title;
  std::string text;
  bool hasCheck = false;
  std::string checkMsg;
  // Button labels for eButton (empty: no button at that position) or the
  // entries of an eSelect list.
  std::vector<std::string> choices;
  std::string value;  // initial text of ePrompt, initial user name of eLogin
};

struct nsPromptReply {
  bool confirmed = false;
  PRInt32 number = 0;
  std::string value;
  nsSecretBuffer secret;
  bool checkState = false;  // meaningful when the request has a check box
};

class nsPromptAnswers {
 public:
  // The process-wide source that the prompt service uses.
  static nsPromptAnswers& Global();

  nsPromptAnswers();
  ~nsPromptAnswers();
  nsPromptAnswers(const nsPromptAnswers&) = delete;
  nsPromptAnswers& operator=(const nsPromptAnswers&) = delete;

  // Reads and parses the file (null or empty: forget any file). On failure
  // the previous state is kept and aError says why.
  nsresult SetAnswersFile(const char* aPath, std::string* aError = nullptr);
  // Same from text in memory, for hosts that get answers another way.
  nsresult SetAnswersText(std::string_view aText, std::string* aError = nullptr);
  bool HasAnswersFile() const;
  size_t AnswersLeft() const;

  // The terminal to fall back to: descriptors for reading and writing
  // (defaults 0 and 2). -1 disables the terminal.
  void SetTerminal(int aInFd, int aOutFd);

  // Answers one dialog. The reply's checkState starts as aCheckState.
  // Serialised: one dialog at a time, process-wide for Global().
  void Answer(const nsPromptRequest& aRequest, bool aCheckState, nsPromptReply& aReply);

  // While set, dialogs that would read from the terminal are cancelled,
  // the one waiting for a line now included (a host quitting on Ctrl-C).
  // Any thread; the dialog's own thread returns from its read at once.
  void CancelTerminalDialogs(bool aCancel);

 private:
  bool AnswerFromFile(const nsPromptRequest& aRequest, nsPromptReply& aReply);
  bool AnswerFromTerminal(const nsPromptRequest& aRequest, nsPromptReply& aReply);
  // One line from the terminal, without its line break; false on end of
  // input, an error or a cancel.
  bool ReadLine(int aFd, nsSecretBuffer& aOut);
  bool ReadLine(int aFd, std::string& aOut);
  bool ReadSecret(int aInFd, int aOutFd, std::string_view aPrompt, nsSecretBuffer& aOut);
  bool TerminalCancelled() const { return mTerminalCancelled.load(); }

  mutable std::mutex mLock;
  std::mutex mDialogLock;  // held for a whole dialog, terminal reads included
  bool mHasFile = false;
  std::deque<nsPromptAnswer> mAnswers;
  int mInFd = 0;
  int mOutFd = 2;
  std::atomic<bool> mTerminalCancelled{false};
  // Written to wake a terminal read when dialogs are cancelled.
  int mWakeRead = -1;
  int mWakeWrite = -1;
};

#endif  // OV_PLATFORM_NSPROMPTANSWERS_H_
