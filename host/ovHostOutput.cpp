#include "ovHostOutput.h"

#include <cstdio>

void ovHostSay(const char* aFormat, const std::string& aArg) {
  // One write per line, so lines of several threads never interleave.
  std::string line = "ovhost: ";
  int size = snprintf(nullptr, 0, aFormat, aArg.c_str());
  if (size > 0) {
    std::string text(size_t(size) + 1, '\0');
    snprintf(text.data(), text.size(), aFormat, aArg.c_str());
    text.resize(size_t(size));
    line += text;
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}
