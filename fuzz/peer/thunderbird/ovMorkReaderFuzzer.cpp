// The Mork reader over hostile address books: every input ends the read,
// and what is kept stays within what the input could have made.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nsILocalFile.h"
#include "nsXPCOM.h"
#include "peer/thunderbird/nsMorkReader.h"

namespace {

std::string gPath;

struct Bounds {
  const nsMorkReader* reader;
  size_t maxCells;
  size_t rows = 0;
};

bool CheckRow(const std::string& aId, const nsMorkReader::Row& aCells, void* aClosure) {
  auto* bounds = static_cast<Bounds*>(aClosure);
  ++bounds->rows;
  // A row is as long as the columns known when it was first met.
  if (aCells.size() > bounds->maxCells) abort();
  std::string value;
  for (size_t i = 0; i < aCells.size(); ++i) {
    std::string_view cell = aCells[i];
    bounds->reader->ResolveValue(cell, value);
    if (!cell.empty() && cell[0] == '=' && value.size() + 1 != cell.size()) abort();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ovmork-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gPath = std::string(pattern) + "/abook.mab";
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(gPath).parent_path(), ignored);
  });
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > (1 << 20)) return 0;
  {
    std::ofstream out(gPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aData), std::streamsize(aSize));
  }
  nsCOMPtr<nsILocalFile> file;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(gPath.c_str()), PR_TRUE, getter_AddRefs(file)))) abort();
  nsMorkReader reader;
  if (NS_FAILED(reader.Init())) abort();
  reader.ParseFile(file);
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  // Each column came from a "(" of the input, each row from a "[".
  const size_t opens = size_t(std::count(text.begin(), text.end(), '('));
  const size_t rows = size_t(std::count(text.begin(), text.end(), '['));
  if (reader.GetColumnCount() > opens) abort();
  if (reader.GetRowCount() > rows) abort();
  Bounds bounds{&reader, reader.GetColumnCount()};
  reader.ForEachRow(CheckRow, &bounds);
  if (bounds.rows != reader.GetRowCount()) abort();
  if (reader.GetMetaRow().size() > reader.GetColumnCount()) abort();
  return 0;
}
