#include "host/console/ovConsoleOutput.h"

#include <cstdio>

void ovConsoleSay(const std::string& aLine) {
  std::string line = aLine;
  // A line break inside a text from outside would forge a line of ours.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}
