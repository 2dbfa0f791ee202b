// Any bytes parse without crashing, and the entries they yield, written
// back, parse again to the same entries in the same order.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "nsPropertiesParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  using Entries = std::vector<std::pair<std::u16string, std::u16string>>;
  std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  Entries first;
  nsPropertiesParser::Parse(text, [&](std::u16string&& k, std::u16string&& v) {
    first.emplace_back(std::move(k), std::move(v));
  });
  std::string written;
  for (const auto& [k, v] : first) nsPropertiesParser::AppendEntry(written, k, v);
  Entries second;
  nsPropertiesParser::Parse(written, [&](std::u16string&& k, std::u16string&& v) {
    second.emplace_back(std::move(k), std::move(v));
  });
  if (first != second) abort();
  return 0;
}
