// Names from peers (a sharer, lists, a relative path, a file name and its
// extension, split at 0x1f) either are refused or give a path below its
// base whose every segment is one plain name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/src/ovFilePathSegment.h"
#include "nsCOMPtr.h"
#include "nsILocalFile.h"

namespace {

std::vector<std::string> Fields(const std::string& aText) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = aText.find('\x1f', start);
    fields.push_back(aText.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

void CheckSegment(const std::string& aSegment) {
  if (aSegment.empty() || aSegment == "." || aSegment == ".." || aSegment.size() > 255) abort();
  for (unsigned char c : aSegment)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::vector<std::string> fields = Fields(std::string(reinterpret_cast<const char*>(aData), aSize));
  while (fields.size() < 3) fields.emplace_back();
  static const char kBase[] = "/base/downloads";
  nsCOMPtr<nsILocalFile> file;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(kBase), PR_TRUE, getter_AddRefs(file)))) abort();
  // Sharer and lists, then the relative path, then name and extension.
  for (size_t i = 0; i + 3 < fields.size(); ++i)
    if (NS_FAILED(ovFilePathSegment::Append(file, nsCString(fields[i])))) return 0;
  std::vector<nsCString> segments;
  if (NS_FAILED(ovFilePathSegment::FromRelativePath(nsCString(fields[fields.size() - 3]), segments))) return 0;
  for (const nsCString& segment : segments) {
    CheckSegment(std::string(segment.get(), segment.Length()));
    if (NS_FAILED(file->AppendNative(segment))) abort();
  }
  nsCString leaf;
  if (NS_FAILED(ovFilePathSegment::FileName(nsCString(fields[fields.size() - 2]), nsCString(fields.back()), leaf)))
    return 0;
  CheckSegment(std::string(leaf.get(), leaf.Length()));
  if (NS_FAILED(file->AppendNative(leaf))) abort();
  nsCString path;
  if (NS_FAILED(file->GetNativePath(path))) abort();
  const std::string text(path.get(), path.Length());
  if (!ovFilePathSegment::IsInside(nsDependentCString(kBase), path)) abort();
  // Below the base, every segment is a plain name.
  const std::string below = text.substr(sizeof(kBase));
  size_t start = 0;
  for (;;) {
    size_t end = below.find('/', start);
    CheckSegment(below.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
