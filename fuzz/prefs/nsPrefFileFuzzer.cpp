// Any text parses without crashing, and the statements it yields, written
// back, parse again to the same statements with no error.
#include <cstdlib>
#include <string>
#include <vector>

#include "nsPrefFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  std::vector<nsPrefStatement> first;
  std::vector<nsPrefParseError> errors;
  nsPrefFileParser::Parse(text, [&](nsPrefStatement&& s) { first.push_back(std::move(s)); }, &errors);

  std::string written;
  for (const nsPrefStatement& s : first) nsPrefFileParser::AppendStatement(written, s.kind, s.name, s.value);
  std::vector<nsPrefStatement> second;
  errors.clear();
  nsPrefFileParser::Parse(written, [&](nsPrefStatement&& s) { second.push_back(std::move(s)); }, &errors);
  if (!errors.empty() || second.size() != first.size()) abort();
  for (size_t i = 0; i < first.size(); ++i)
    if (!(first[i] == second[i])) abort();
  return 0;
}
