// Command-line options of ovhost, the program that plays the host
// application for one profile.
#ifndef OV_HOST_OVHOSTOPTIONS_H_
#define OV_HOST_OVHOSTOPTIONS_H_

#include <string>
#include <vector>

// The longest --exit-after: 366 days.
constexpr long long kMaxExitAfterMs = 366LL * 24 * 60 * 60 * 1000;

struct ovHostOptions {
  std::string profile;     // --profile DIR (required unless only asking for help)
  std::string extension;   // --extension DIR
  // --module FILE, repeatable: the component libraries to load, in order
  // (a later one's contract IDs take over); default: the Ovelandi module.
  std::vector<std::string> modules;
  std::string answers;     // --answers FILE, prompt answers
  std::string trace;       // --trace FILE, one line per observer notification
  long long exitAfterMs = -1;  // --exit-after MS; -1: run until a signal
  std::vector<std::string> args;  // the rest: the command line for the handlers
};

// Parses argv; on a bad option returns false with aError set. Options end
// at the first argument that is not one of ours, or after "--".
bool ovParseHostOptions(int aArgc, char** aArgv, ovHostOptions& aOptions, std::string& aError);

#endif  // OV_HOST_OVHOSTOPTIONS_H_
