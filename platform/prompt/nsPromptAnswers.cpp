/*
 * Answers dialogs either from a script of tab-separated lines or by asking on a terminal. The
 * parser turns a script into a queue of answers, and each dialog takes its answer from the front
 * of that queue. Once a script is installed the terminal is not asked, even after the queue has
 * run dry. One mutex is held for a whole dialog, so dialogs run one at a time, while a second
 * guards the queue and the descriptors and is held only briefly. Terminal reads also watch a wake
 * pipe, through which another thread can end a dialog that is waiting for a key.
 */
#include "nsPromptAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "nsDebug.h"
#include "nsError.h"

#define OV_LOG_MODULE "prompt"

namespace {

// An answers file is a short script; anything larger is a wrong path.
constexpr size_t kMaxAnswersFileSize = 1 << 20;

// One row per answer kind. The arity leaves out the optional trailing "checked" or "unchecked"
// field, which the parser strips before it counts.
struct KindInfo {
  const char* name;
  nsPromptAnswer::Kind kind;
  int arity;        // value fields after the kind
  bool mayOmitValue;  // "password" alone means an empty one
};

// The parser, the log messages and the bare-password test in SetAnswersFile all read this table. A
// name added here therefore also stops being taken as a password when it stands alone in a file.
constexpr KindInfo kKinds[] = {
    {"alert", nsPromptAnswer::eAlert, 0, false},       {"confirm", nsPromptAnswer::eConfirm, 1, false},
    {"button", nsPromptAnswer::eButton, 1, false},     {"prompt", nsPromptAnswer::ePrompt, 1, true},
    {"password", nsPromptAnswer::ePassword, 1, true},  {"login", nsPromptAnswer::eLogin, 2, false},
    {"select", nsPromptAnswer::eSelect, 1, false},     {"cancel", nsPromptAnswer::eCancel, 0, false},
};

const char* KindName(nsPromptAnswer::Kind aKind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == aKind) return k.name;
  return "?";
}

// Accepts a decimal number from 0 to aMax that fills the whole text: "2" passes, while "2x", "+2",
// " 2" and "-1" fail, as does a number too large for PRInt32. aOut is written only on success.
bool ParseIndex(std::string_view aText, PRInt32 aMax, PRInt32& aOut) {
  if (aText.empty()) return false;
  PRInt32 v = 0;
  auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), v);
  if (ec != std::errc() || end != aText.data() + aText.size() || v < 0 || v > aMax) return false;
  aOut = v;
  return true;
}

std::string LineError(PRUint32 aLine, const char* aWhat) {
  return "answers line " + std::to_string(aLine) + ": " + aWhat;
}

// Log lines name a dialog by its title, else by its text.
const char* DialogName(const nsPromptRequest& aRequest) {
  return !aRequest.title.empty() ? aRequest.title.c_str() : aRequest.text.c_str();
}

// A write may take only part of the text, so the loop drops what was written and goes on with the
// rest. An interrupted write is retried; any other failure silently gives up on the remainder.
void WriteAll(int aFd, std::string_view aText) {
  while (!aText.empty()) {
    ssize_t n = write(aFd, aText.data(), aText.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    aText.remove_prefix(size_t(n));
  }
}

// Only these five spellings mean yes. Everything else, an empty line included, counts as no.
bool IsYes(const std::string& aAnswer) {
  return aAnswer == "y" || aAnswer == "Y" || aAnswer == "yes" || aAnswer == "Yes" || aAnswer == "YES";
}

}  // namespace

// Parses the whole script or nothing: on the first bad line aOut is emptied and aError names that
// line. Empty text is valid and gives no answers.
bool NS_ParsePromptAnswers(std::string_view aText, std::vector<nsPromptAnswer>& aOut, std::string& aError) {
  aOut.clear();
  PRUint32 lineNo = 0;
  while (!aText.empty()) {
    size_t eol = aText.find('\n');
    std::string_view line = aText.substr(0, eol);
    // The last line may lack its line break; then eol is npos and the whole remainder is consumed,
    // which ends the loop.
    aText.remove_prefix(eol == std::string_view::npos ? aText.size() : eol + 1);
    // Blank lines and comments are counted too, so the number in an error or a log message matches
    // what an editor shows.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    std::vector<std::string_view> fields;
    for (;;) {
      size_t tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }

    const KindInfo* info = nullptr;
    for (const KindInfo& k : kKinds)
      if (fields[0] == k.name) info = &k;
    if (!info) {
      aError = LineError(lineNo, "unknown answer kind");
      aOut.clear();
      return false;
    }

    nsPromptAnswer answer;
    answer.kind = info->kind;
    answer.line = lineNo;
    size_t values = fields.size() - 1;
    // The check word counts only as one field beyond the arity. "login", "bob", "pw", "checked"
    // has 3 values against an arity of 2, so check becomes 1 and 2 values remain. "password",
    // "checked" has just 1 value, so there "checked" is the password itself; an empty password
    // with a check needs an empty field between the two.
    if (values == size_t(info->arity) + 1 && (fields.back() == "checked" || fields.back() == "unchecked")) {
      answer.check = fields.back() == "checked" ? 1 : 0;
      --values;
    }
    if (values != size_t(info->arity) && !(values == 0 && info->mayOmitValue)) {
      aError = LineError(lineNo, values < size_t(info->arity) ? "missing field" : "too many fields");
      aOut.clear();
      return false;
    }

    bool ok = true;
    // The count test above guarantees that fields[1] exists for the kinds that need it, and
    // fields[2] for a login. Only a prompt or a password can arrive here with no value, hence
    // their tests of values.
    switch (info->kind) {
      case nsPromptAnswer::eConfirm: ok = ParseIndex(fields[1], 1, answer.number); break;
      case nsPromptAnswer::eButton: ok = ParseIndex(fields[1], 2, answer.number); break;
      case nsPromptAnswer::eSelect: ok = ParseIndex(fields[1], 0x7fffffff, answer.number); break;
      case nsPromptAnswer::ePrompt:
        if (values) answer.text.assign(fields[1]);
        break;
      case nsPromptAnswer::ePassword:
        if (values) answer.secret.Assign(fields[1].data(), fields[1].size());
        break;
      case nsPromptAnswer::eLogin:
        answer.text.assign(fields[1]);
        answer.secret.Assign(fields[2].data(), fields[2].size());
        break;
      default: break;
    }
    if (!ok) {
      aError = LineError(lineNo, "bad number");
      aOut.clear();
      return false;
    }
    aOut.push_back(std::move(answer));
  }
  return true;
}

// Both pipe ends are non-blocking: a cancel must not stall on a full pipe, and the drain loop must
// stop once the pipe is empty. Without a pipe a cancel still sets the flag, but a waiting read
// sees it only when the terminal next wakes it.
nsPromptAnswers::nsPromptAnswers() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    mWakeRead = fds[0];
    mWakeWrite = fds[1];
  }
}

nsPromptAnswers::~nsPromptAnswers() {
  if (mWakeRead >= 0) close(mWakeRead);
  if (mWakeWrite >= 0) close(mWakeWrite);
}

// Takes no lock, because the dialog to be cancelled holds mDialogLock while it waits for input.
// The cancel lasts until a call with false, so later terminal dialogs are refused as well.
void nsPromptAnswers::CancelTerminalDialogs(bool aCancel) {
  // The flag is stored before the byte is written, so a reader woken by the byte finds it set.
  mTerminalCancelled.store(aCancel);
  if (aCancel) {
    if (mWakeWrite >= 0) {
      char byte = 1;
      ssize_t n = write(mWakeWrite, &byte, 1);  // a full pipe wakes readers just as well
      (void)n;
    }
  } else if (mWakeRead >= 0) {
    // Readers never consume the wake byte, so it must be removed here; left in the pipe, it would
    // make every later poll return at once.
    char drain[64];
    while (read(mWakeRead, drain, sizeof(drain)) > 0) {
    }
  }
}

// Waits for the terminal or a cancel, then reads a byte at a time (never
// past the line break: the rest is the next dialog's).
bool nsPromptAnswers::ReadLine(int aFd, nsSecretBuffer& aOut) {
  // Returns false on a cancel, a poll failure, or an end of input or read error before any
  // character. Text cut off by the end of input still counts as a line. An empty line returns true
  // with an empty buffer, which callers treat as "keep the default".
  aOut.Clear();
  for (;;) {
    if (TerminalCancelled()) return false;
    pollfd fds[2] = {{aFd, POLLIN, 0}, {mWakeRead, POLLIN, 0}};
    int ready = poll(fds, mWakeRead >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    // Checked again after the wait, since the flag may have been set while poll was blocked. A
    // cancel thus wins over input that arrived with it.
    if (TerminalCancelled()) return false;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;  // a stale wake-up
    char c;
    ssize_t n = read(aFd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return !aOut.IsEmpty();
    if (c == '\n') break;
    aOut.Append(c);
  }
  if (!aOut.IsEmpty() && aOut.Data()[aOut.Length() - 1] == '\r') aOut.SetLength(aOut.Length() - 1);
  return true;
}

bool nsPromptAnswers::ReadLine(int aFd, std::string& aOut) {
  // Goes through the secret-buffer overload, so both follow the same line rules. Whatever was read
  // is copied out even when the result is false.
  nsSecretBuffer line;
  bool ok = ReadLine(aFd, line);
  aOut.assign(line.View());
  return ok;
}

// Shows aPrompt and reads a line with the terminal's echo off, so the
// secret never shows. Echo goes off before the prompt appears: keys typed
// as soon as it shows are not echoed either.
bool nsPromptAnswers::ReadSecret(int aInFd, int aOutFd, std::string_view aPrompt, nsSecretBuffer& aOut) {
  // restore stays true only if the settings were both read and changed, so the old ones are put
  // back exactly when there is something to undo.
  termios saved;
  bool restore = tcgetattr(aInFd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // ECHONL still echoes the line break while ECHO is off, so pressing Enter moves the cursor to
    // the next line.
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(aInFd, TCSANOW, &quiet) != 0) restore = false;
  }
  WriteAll(aOutFd, aPrompt);
  bool ok = ReadLine(aInFd, aOut);
  if (restore) tcsetattr(aInFd, TCSANOW, &saved);
  // Without echo (or cancelled before the line ended) nothing moved the
  // cursor to the next line.
  if (!restore || (!ok && TerminalCancelled())) WriteAll(aOutFd, "\n");
  return ok;
}

nsPromptAnswers& nsPromptAnswers::Global() {
  static nsPromptAnswers sGlobal;
  return sGlobal;
}

nsresult nsPromptAnswers::SetAnswersText(std::string_view aText, std::string* aError) {
  // Parsed into a local first and without the lock, so a script with an error leaves the current
  // answers in force.
  std::vector<nsPromptAnswer> parsed;
  std::string error;
  if (!NS_ParsePromptAnswers(aText, parsed, error)) {
    if (aError) *aError = error;
    return NS_ERROR_FAILURE;
  }
  std::lock_guard<std::mutex> lock(mLock);
  // Answers left from an earlier script are dropped, not continued. An empty script still sets
  // mHasFile, so dialogs are then cancelled instead of asked on the terminal.
  mAnswers.clear();
  for (nsPromptAnswer& a : parsed) mAnswers.push_back(std::move(a));
  mHasFile = true;
  return NS_OK;
}

nsresult nsPromptAnswers::SetAnswersFile(const char* aPath, std::string* aError) {
  // A null or empty path removes the script, and dialogs go back to the terminal.
  if (!aPath || !*aPath) {
    std::lock_guard<std::mutex> lock(mLock);
    mAnswers.clear();
    mHasFile = false;
    return NS_OK;
  }
  int fd = open(aPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (aError) *aError = std::string("cannot open answers file ") + aPath + ": " + strerror(errno);
    return errno == ENOENT ? NS_ERROR_FILE_NOT_FOUND : NS_ERROR_FILE_ACCESS_DENIED;
  }
  // The text holds the passwords: it is read into a block sized from the
  // file first, so no growing leaves a copy behind.
  nsSecretBuffer text;
  nsresult rv = NS_OK;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    if (aError) *aError = std::string("cannot read answers file ") + aPath + ": " + strerror(errno);
    rv = NS_ERROR_FAILURE;
  } else if (info.st_size > off_t(kMaxAnswersFileSize)) {
    if (aError) *aError = std::string("answers file ") + aPath + " is too large";
    rv = NS_ERROR_FILE_TOO_BIG;
  } else {
    // A pipe or a file still growing says less than it gives: read up to
    // the limit plus one, to tell "too large" from "just full".
    text.Reserve(S_ISREG(info.st_mode) ? size_t(info.st_size) + 1 : kMaxAnswersFileSize + 1);
  }
  while (NS_SUCCEEDED(rv)) {
    // A full buffer means one of two things. Past the limit, the file is too large; below it, the
    // file outgrew the size fstat gave and gets the largest block allowed. A file of exactly
    // 1048576 bytes passes, because the block has one byte more and the next read finds the end.
    if (text.Length() == text.Capacity()) {
      if (text.Capacity() > kMaxAnswersFileSize) {
        if (aError) *aError = std::string("answers file ") + aPath + " is too large";
        rv = NS_ERROR_FILE_TOO_BIG;
        break;
      }
      text.Reserve(kMaxAnswersFileSize + 1);  // grew since fstat: the old block is wiped
    }
    ssize_t n = read(fd, text.Data() + text.Length(), text.Capacity() - text.Length());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (aError) *aError = std::string("cannot read answers file ") + aPath + ": " + strerror(errno);
      rv = NS_ERROR_FAILURE;
      break;
    }
    if (n == 0) break;
    text.SetLength(text.Length() + size_t(n));
  }
  close(fd);
  if (NS_FAILED(rv)) return rv;
  // A file of one bare line that names no answer kind (echo SECRET > FILE)
  // answers the one password dialog.
  std::string_view line = text.View();
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A file holding just "hunter2" is treated as a password line with that value, while one holding
  // just "cancel" stays a script. A tab, a leading '#' or a second line also sends the text to the
  // parser unchanged.
  bool bare = !line.empty() && line.front() != '#' && line.find_first_of("\t\r\n") == std::string_view::npos;
  for (const KindInfo& k : kKinds) bare = bare && line != k.name;
  if (bare) {
    nsSecretBuffer script;
    // Reserved in full beforehand so that neither append has to move the secret to a bigger block.
    script.Reserve(line.size() + sizeof("password\t"));
    script.Append("password\t", sizeof("password\t") - 1);
    script.Append(line.data(), line.size());
    return SetAnswersText(script.View(), aError);
  }
  return SetAnswersText(text.View(), aError);
}

bool nsPromptAnswers::HasAnswersFile() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mHasFile;
}

size_t nsPromptAnswers::AnswersLeft() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mAnswers.size();
}

void nsPromptAnswers::SetTerminal(int aInFd, int aOutFd) {
  std::lock_guard<std::mutex> lock(mLock);
  mInFd = aInFd;
  mOutFd = aOutFd;
}

void nsPromptAnswers::Answer(const nsPromptRequest& aRequest, bool aCheckState, nsPromptReply& aReply) {
  // Held until the reply is complete, so two threads cannot mix their prompts or keystrokes. mLock
  // is taken inside it and never across a terminal read, so the script or the descriptors can be
  // changed while a dialog waits.
  std::lock_guard<std::mutex> dialog(mDialogLock);
  // The reply starts out as a cancelled one, so the paths that give up can simply return.
  aReply.confirmed = false;
  aReply.number = 0;
  aReply.value.clear();
  aReply.secret.Clear();
  aReply.checkState = aCheckState;

  // Alerts are shown in the log too: headless, it may be the only place.
  if (aRequest.kind == nsPromptAnswer::eAlert)
    NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "alert \"%s\": %s", aRequest.title.c_str(),
                          aRequest.text.c_str());
  bool hasFile;
  {
    std::lock_guard<std::mutex> lock(mLock);
    hasFile = mHasFile;
  }
  if (hasFile) {
    AnswerFromFile(aRequest, aReply);
    return;
  }
  // An alert that no terminal could show is not reported as cancelled, as its text is already in
  // the log.
  if (AnswerFromTerminal(aRequest, aReply) || aRequest.kind == nsPromptAnswer::eAlert) return;
  if (TerminalCancelled())
    NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "dialog \"%s\" cancelled: quitting",
                          DialogName(aRequest));
  else
    NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2,
                          "dialog \"%s\" cancelled: no answers file and no terminal", DialogName(aRequest));
}

bool nsPromptAnswers::AnswerFromFile(const nsPromptRequest& aRequest, nsPromptReply& aReply) {
  nsPromptAnswer answer;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // An alert uses up a line only if the next one is an alert line; otherwise that line stays for
    // the next dialog. Scripts may therefore leave alerts out. The reverse does not hold: a
    // confirm dialog that meets an alert line consumes it and is cancelled.
    if (mAnswers.empty() || (aRequest.kind == nsPromptAnswer::eAlert && mAnswers.front().kind != nsPromptAnswer::eAlert)) {
      if (aRequest.kind != nsPromptAnswer::eAlert)
        NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2,
                              "dialog \"%s\" cancelled: no answers left", DialogName(aRequest));
      return false;
    }
    // Removed before it is checked, so a line that does not fit is spent and the next dialog
    // starts at the line after it.
    answer = std::move(mAnswers.front());
    mAnswers.pop_front();
  }

  if (answer.kind == nsPromptAnswer::eCancel) {
    NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2,
                          "dialog \"%s\" cancelled by answers line %u", DialogName(aRequest), answer.line);
    return false;
  }
  bool fits = answer.kind == aRequest.kind;
  // An empty label marks a button that is not there. With choices "Save", "" and "Quit", answer 2
  // fits but 1 does not. For a select, an empty choice is still a valid one.
  if (fits && answer.kind == nsPromptAnswer::eButton)
    fits = size_t(answer.number) < aRequest.choices.size() && !aRequest.choices[size_t(answer.number)].empty();
  if (fits && answer.kind == nsPromptAnswer::eSelect) fits = size_t(answer.number) < aRequest.choices.size();
  if (!fits) {
    NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, this, 2,
                          "answers line %u (%s) does not answer the %s dialog \"%s\"; cancelled", answer.line,
                          KindName(answer.kind), KindName(aRequest.kind), DialogName(aRequest));
    return false;
  }

  switch (answer.kind) {
    // Answer 0 leaves confirmed false but is still a proper answer: the check state below is
    // applied and the method returns true.
    case nsPromptAnswer::eConfirm: aReply.confirmed = answer.number == 1; break;
    case nsPromptAnswer::eButton:
    case nsPromptAnswer::eSelect:
      aReply.confirmed = true;
      aReply.number = answer.number;
      break;
    case nsPromptAnswer::ePrompt:
      aReply.confirmed = true;
      aReply.value = std::move(answer.text);
      break;
    case nsPromptAnswer::ePassword:
      aReply.confirmed = true;
      aReply.secret = std::move(answer.secret);
      break;
    case nsPromptAnswer::eLogin:
      aReply.confirmed = true;
      aReply.value = std::move(answer.text);
      aReply.secret = std::move(answer.secret);
      break;
    default: aReply.confirmed = true; break;
  }
  // A negative check means the line did not mention the box, and the caller's state stays.
  if (aRequest.hasCheck && answer.check >= 0) aReply.checkState = answer.check == 1;
  NS_LogPlatformMessage(0, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "dialog \"%s\" answered by answers line %u",
                        DialogName(aRequest), answer.line);
  return true;
}

// A true result means the dialog was shown and answered, not that it was confirmed; typing "n" at
// a confirm returns true too.
bool nsPromptAnswers::AnswerFromTerminal(const nsPromptRequest& aRequest, nsPromptReply& aReply) {
  int in, out;
  {
    // The descriptors are copied out so that the lock is not held while waiting for the user.
    std::lock_guard<std::mutex> lock(mLock);
    in = mInFd;
    out = mOutFd;
  }
  if (in < 0 || out < 0 || !isatty(in)) return false;
  if (TerminalCancelled()) return false;

  std::string shown;
  if (!aRequest.title.empty()) shown += "[" + aRequest.title + "]\n";
  if (!aRequest.text.empty()) shown += aRequest.text + "\n";
  std::string line;
  switch (aRequest.kind) {
    case nsPromptAnswer::eAlert:
      WriteAll(out, shown);
      aReply.confirmed = true;
      break;
    case nsPromptAnswer::eConfirm:
      WriteAll(out, shown + "OK? [y/N] ");
      if (!ReadLine(in, line)) return false;
      aReply.confirmed = IsYes(line);
      break;
    case nsPromptAnswer::eButton:
    case nsPromptAnswer::eSelect: {
      // Missing buttons are skipped but the others keep their index, so the list may run 0, 2 and
      // the typed number can be used as it is.
      for (size_t i = 0; i < aRequest.choices.size(); ++i)
        if (!aRequest.choices[i].empty() || aRequest.kind == nsPromptAnswer::eSelect)
          shown += "  " + std::to_string(i) + ") " + aRequest.choices[i] + "\n";
      WriteAll(out, shown + "Choice: ");
      if (!ReadLine(in, line)) return false;
      PRInt32 choice;
      // ParseIndex must come first: choice has no value until it succeeds, and it rules out
      // negatives before the cast to size_t. A bad choice ends the dialog; it is not asked again.
      if (!ParseIndex(line, 0x7fffffff, choice) || size_t(choice) >= aRequest.choices.size() ||
          (aRequest.kind == nsPromptAnswer::eButton && aRequest.choices[size_t(choice)].empty())) {
        WriteAll(out, "No such choice.\n");
        return false;
      }
      aReply.confirmed = true;
      aReply.number = choice;
      break;
    }
    case nsPromptAnswer::ePrompt:
      shown += aRequest.value.empty() ? "> " : "[" + aRequest.value + "] > ";
      WriteAll(out, shown);
      if (!ReadLine(in, line)) return false;
      aReply.confirmed = true;
      // Enter alone accepts the value shown in brackets, so a non-empty default cannot be replaced
      // by an empty text here.
      aReply.value = line.empty() ? aRequest.value : line;
      break;
    case nsPromptAnswer::ePassword:
      if (!ReadSecret(in, out, shown + "Password: ", aReply.secret)) return false;
      aReply.confirmed = true;
      break;
    case nsPromptAnswer::eLogin:
      WriteAll(out, shown + (aRequest.value.empty() ? "User name: " : "User name [" + aRequest.value + "]: "));
      if (!ReadLine(in, line)) return false;
      aReply.value = line.empty() ? aRequest.value : line;
      if (!ReadSecret(in, out, "Password: ", aReply.secret)) return false;
      aReply.confirmed = true;
      break;
    case nsPromptAnswer::eCancel: return false;
  }
  // The box is asked about only after a confirmed dialog, unlike with a script, where a confirm
  // answered 0 can still set it. The capital letter shows the current state, which an empty line
  // or a failed read keeps; the dialog itself stays confirmed.
  if (aRequest.hasCheck && aReply.confirmed) {
    WriteAll(out, aRequest.checkMsg + (aReply.checkState ? " [Y/n] " : " [y/N] "));
    if (ReadLine(in, line) && !line.empty()) aReply.checkState = IsYes(line);
  }
  return true;
}
