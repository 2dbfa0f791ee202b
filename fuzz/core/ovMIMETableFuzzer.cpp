// Any bytes as a MIME table: every row that the table's rules accept is
// found again under its extension in any case, with the type of the last
// row for it; lines end at LF, CRLF or a lone CR, the last one also
// without an end.
#include <cstdlib>
#include <map>
#include <string>

#include "core/src/ovMIMEService.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"

namespace {

std::string Lower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return aText;
}

std::string Upper(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return aText;
}

void AddRow(const std::string& aLine, std::map<std::string, std::string>& aRows) {
  size_t split = aLine.find(", ");
  if (split == std::string::npos || split + 2 >= aLine.size()) return;
  aRows[Lower(aLine.substr(0, split))] = aLine.substr(split + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(aData), aSize);
  std::map<std::string, std::string> rows;
  std::string line;
  bool any = false;
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c == '\n' || c == '\r') {
      AddRow(line, rows);
      line.clear();
      any = false;
      if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
      any = true;
    }
  }
  if (any) AddRow(line, rows);

  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(input.data(), PRUint32(input.size())))))
    return 0;
  nsRefPtr<ovMIMEService> service = new ovMIMEService();
  nsCString type;
  // Unread: every lookup is refused as such.
  if (service->GetTypeFromExtension(NS_LITERAL_CSTRING("x"), type) != NS_ERROR_NOT_INITIALIZED) abort();
  // Built as "app-startup" builds it, without the file.
  service->Observe(nullptr, "app-startup", nullptr);
  if (NS_FAILED(service->ReadTable(stream))) abort();
  for (const auto& [extension, expected] : rows) {
    for (const std::string& asked : {extension, Upper(extension)}) {
      type.Truncate();
      if (service->GetTypeFromExtension(nsCString(asked.data(), PRUint32(asked.size())), type) != NS_OK) abort();
      if (type.Storage() != expected) abort();
    }
  }
  type.Truncate();
  nsresult rv = service->GetTypeFromExtension(NS_LITERAL_CSTRING("\n"), type);
  if (rv != NS_ERROR_NOT_AVAILABLE) abort();
  return 0;
}
