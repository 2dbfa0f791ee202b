// Texts of users (a link's target and name, a subject) through the HTML
// text rule into the entities of a share mail's page, parsed by the
// platform's DOMParser: the page always parses, and the link's title reads
// back as the cleaned target. Input: the three texts separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/src/ovUTF8Utils.h"
#include "nsXPCOM.h"
#include "tests/mail/src/ShareMailPageCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string input(reinterpret_cast<const char*>(aData), aSize);
  std::string texts[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? input.find('\0', at) : std::string::npos;
    std::string raw = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    ovUTF8Utils::CleanTo(raw.data(), raw.size(), texts[i]);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  sharemailtest::PageReading reading = sharemailtest::ReadLinkPage(texts[0], texts[1], texts[2]);
  if (!reading.parsed) abort();
  // Attribute values are normalised (TAB, CR and LF as blanks).
  std::string expected = texts[0];
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n') expected.erase(i, 1);
  }
  for (char& c : expected)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  // What XML forbids reads back as U+FFFD.
  for (const char* forbidden : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"})
    for (size_t at = expected.find(forbidden); at != std::string::npos; at = expected.find(forbidden, at))
      expected.replace(at, 3, "\xEF\xBF\xBD");
  if (reading.linkTitle != expected) abort();
  return 0;
}
