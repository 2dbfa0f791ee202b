// A log directory of arbitrary names: opening it never touches a name that
// is not one of its own files, keeps at most the file limit, and numbers
// the new file after the highest one. Input: first byte the file limit,
// then names separated by line feeds.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "core/src/ovRotatingLogFile.h"

namespace {

class FuzzLogFile final : public ovRotatingLogFile {
 public:
  FuzzLogFile() : ovRotatingLogFile("log", false) {}

 protected:
  PRInt32 WriteHeader() override { return Write("H\n\n"); }
};

std::string gDir;

std::set<std::string> Names() {
  std::set<std::string> names;
  if (DIR* dir = opendir(gDir.c_str())) {
    while (dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

void Clean() {
  for (const std::string& name : Names()) unlink((gDir + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ovlog-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gDir = pattern;
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(gDir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const PRUint32 limit = aData[0] % 8;
  Clean();
  std::string rest(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  std::set<std::string> foreign;
  PRUint32 highest = 0;
  size_t made = 0;
  for (size_t start = 0; start <= rest.size() && made < 24;) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == "." || name == ".." || name.size() > 200 || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      continue;
    FILE* f = fopen((gDir + "/" + name).c_str(), "w");
    if (!f) continue;
    fclose(f);
    ++made;
    PRUint32 number = 0;
    // Numbers near the top would leave eight digits; the layer does not
    // promise anything there.
    if (ovRotatingLogFile::ParseFileName(name.c_str(), "log", &number)) {
      if (number > 90000000) return 0;
      if (ovRotatingLogFile::FileName(number, "log") != name) abort();
      highest = std::max(highest, number);
    } else {
      foreign.insert(name);
    }
  }

  FuzzLogFile file;
  if (file.Open(gDir.c_str(), 1 << 20, limit, false) != 0) abort();
  if (file.CurrentNumber() != highest + 1) abort();
  const PRUint32 kept = limit < 1 ? ovRotatingLogFile::kDefaultFileLimit : limit;
  PRUint32 ours = 0;
  std::set<std::string> names = Names();
  for (const std::string& name : foreign)
    if (!names.count(name)) abort();
  for (const std::string& name : names) {
    PRUint32 number = 0;
    if (ovRotatingLogFile::ParseFileName(name.c_str(), "log", &number)) {
      ++ours;
      if (number + kept <= file.CurrentNumber()) abort();  // older than the limit allows
    }
  }
  if (ours > kept || !names.count(ovRotatingLogFile::FileName(highest + 1, "log"))) abort();
  file.Close();
  return 0;
}
