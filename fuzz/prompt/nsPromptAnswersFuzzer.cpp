// Any text parses or is refused without crashing; what parses obeys the
// format's limits and, written back, parses to the same answers.
#include <cstdlib>
#include <string>
#include <vector>

#include "nsPromptAnswers.h"

namespace {

const char* Name(nsPromptAnswer::Kind aKind) {
  switch (aKind) {
    case nsPromptAnswer::eAlert: return "alert";
    case nsPromptAnswer::eConfirm: return "confirm";
    case nsPromptAnswer::eButton: return "button";
    case nsPromptAnswer::ePrompt: return "prompt";
    case nsPromptAnswer::ePassword: return "password";
    case nsPromptAnswer::eLogin: return "login";
    case nsPromptAnswer::eSelect: return "select";
    case nsPromptAnswer::eCancel: return "cancel";
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  abort();
}

// Writes one answer as a line of tab-separated fields: kind, value, then the check state. A login
// with text ann, secret pw and check 1 becomes login, ann, pw, checked.
void Write(std::string& aOut, const nsPromptAnswer& aAnswer) {
  aOut += Name(aAnswer.kind);
  switch (aAnswer.kind) {
    case nsPromptAnswer::eConfirm:
    case nsPromptAnswer::eButton:
    case nsPromptAnswer::eSelect: aOut += "\t" + std::to_string(aAnswer.number); break;
    case nsPromptAnswer::ePrompt: aOut += "\t" + aAnswer.text; break;
    case nsPromptAnswer::ePassword: aOut += "\t" + std::string(aAnswer.secret.View()); break;
    case nsPromptAnswer::eLogin:
      aOut += "\t" + aAnswer.text + "\t" + std::string(aAnswer.secret.View());
      break;
    default: break;
  }
  // A check of -1 means the answer had no such field, so none is written.
  if (aAnswer.check >= 0) aOut += aAnswer.check ? "\tchecked" : "\tunchecked";
  // CR LF: a value that itself ends in CR keeps it.
  aOut += "\r\n";
}

// The line number is left out: the input may have gaps between answers, while Write puts them on
// consecutive lines.
bool Same(const nsPromptAnswer& aA, const nsPromptAnswer& aB) {
  return aA.kind == aB.kind && aA.number == aB.number && aA.text == aB.text &&
         aA.secret.View() == aB.secret.View() && aA.check == aB.check;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  std::vector<nsPromptAnswer> first;
  std::string error;
  if (!NS_ParsePromptAnswers(text, first, error)) {
    // A refusal must explain itself and hand over no partial list.
    if (error.empty() || !first.empty()) abort();
    return 0;
  }
  std::string written;
  PRUint32 lastLine = 0;
  for (const nsPromptAnswer& a : first) {
    // Starting from 0, this demands line numbers of at least 1 that strictly rise, though they may
    // skip.
    if (a.line <= lastLine || a.check < -1 || a.check > 1) abort();
    if (a.kind == nsPromptAnswer::eConfirm && a.number > 1) abort();
    if (a.kind == nsPromptAnswer::eButton && a.number > 2) abort();
    if (a.number < 0) abort();
    // Tab and line feed are the separators Write uses; a value holding one would split into other
    // fields or lines when parsed again.
    if (a.text.find_first_of("\t\n") != std::string::npos ||
        a.secret.View().find_first_of("\t\n") != std::string_view::npos)
      abort();
    lastLine = a.line;
    Write(written, a);
  }
  std::vector<nsPromptAnswer> second;
  if (!NS_ParsePromptAnswers(written, second, error) || second.size() != first.size()) abort();
  for (size_t i = 0; i < first.size(); ++i)
    if (!Same(first[i], second[i])) abort();
  return 0;
}
