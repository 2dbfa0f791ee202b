/*
 * Splits the command line in two: the leading host options fill ovHostOptions, and the words from
 * the first other one on go to args for the command-line handlers. The check for a profile comes
 * last because a request for help, which lifts it, is looked for in the finished args.
 */
#include "ovHostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nsCommandLineUtils.h"

bool ovParseHostOptions(int aArgc, char** aArgv, ovHostOptions& aOptions, std::string& aError) {
  int i = 1;
  for (; i < aArgc; ++i) {
    std::string arg = aArgv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    std::string* target = nullptr;
    bool isNumber = false;
    // For --module the target is an element just appended to the vector. It is filled in this same
    // turn of the loop, before another append could move it.
    if (arg == "--profile") target = &aOptions.profile;
    else if (arg == "--extension") target = &aOptions.extension;
    else if (arg == "--module") target = &aOptions.modules.emplace_back();
    else if (arg == "--answers") target = &aOptions.answers;
    else if (arg == "--trace") target = &aOptions.trace;
    else if (arg == "--exit-after") isNumber = true;
    else break;
    if (i + 1 >= aArgc) {
      aError = "option " + arg + " needs a value";
      return false;
    }
    const char* value = aArgv[++i];
    if (isNumber) {
      char* end = nullptr;
      errno = 0;
      long long ms = strtoll(value, &end, 10);
      // "12x" fails on *end and an empty value on *value. A number too large for long long passes
      // on to the range check below for its own message; one too far below zero comes back
      // negative and is refused here.
      if ((errno && errno != ERANGE) || !*value || *end || ms < 0) {
        aError = std::string("--exit-after needs a number of milliseconds, not '") + value + "'";
        return false;
      }
      // The deadline is kept in nanoseconds of the steady clock.
      if (errno == ERANGE || ms > kMaxExitAfterMs) {
        aError = std::string("--exit-after is at most ") + std::to_string(kMaxExitAfterMs) +
                 " milliseconds (366 days), not '" + value + "'";
        return false;
      }
      aOptions.exitAfterMs = ms;
    } else {
      *target = value;
    }
  }
  // i stands on the first word not taken: "--trace t -x --answers a" leaves -x, --answers and a in
  // args.
  for (; i < aArgc; ++i) aOptions.args.emplace_back(aArgv[i]);
  // Help alone needs no profile of the user's (the host makes a scratch one).
  if (aOptions.profile.empty() && !NS_CommandLineAsksForHelp(aOptions.args)) {
    aError = "--profile DIR is required";
    return false;
  }
  return true;
}
