/*
 * Makes single path segments out of arbitrary names and checks by text whether one path lies below
 * another. FromName holds the rules for a segment, and FileName, FromRelativePath and Append all
 * build on it. IsInside compares normalised segments, and CheckInside applies it to two file
 * objects. Apart from Append, which extends the directory object it is given, the results go only
 * to output arguments.
 */
#include "ovFilePathSegment.h"

#include <string>

#include "nsIFile.h"
#include "ovLog.h"

#define OV_LOG_MODULE "datacache"

namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values
// below 0x20.
bool IsUnsafeByte(unsigned char aByte) { return aByte < 0x20 || aByte == 0x7f || aByte == '/' || aByte == '\\'; }

// The length of aText cut to at most aMax bytes without splitting a UTF-8
// sequence (continuation bytes are 10xxxxxx).
PRUint32 CutLength(const std::string& aText, PRUint32 aMax) {
  if (aText.size() <= aMax) return PRUint32(aText.size());
  // aText[length] is the first byte to be dropped; while it continues a character, the cut moves
  // back. With 254 ASCII bytes followed by a two-byte character and a limit of 255, byte 255 is a
  // continuation, so the result is 254. It can reach 0, which callers catch with IsDotName.
  PRUint32 length = aMax;
  while (length > 0 && (static_cast<unsigned char>(aText[length]) & 0xC0) == 0x80) --length;
  return length;
}

bool IsDotName(const std::string& aName) { return aName.empty() || aName == "." || aName == ".."; }

// Splits an absolute path into its segments, resolving "." and ".." by
// text; false for a relative path.
bool Normalise(const std::string& aPath, std::vector<std::string>& aSegments) {
  if (aPath.empty() || aPath[0] != '/') return false;
  size_t start = 1;
  while (start <= aPath.size()) {
    size_t end = aPath.find('/', start);
    if (end == std::string::npos) end = aPath.size();
    std::string segment = aPath.substr(start, end - start);
    if (segment == "..") {
      // A ".." at the root stays at the root. "/a/./b/../c" gives the segments a and c.
      if (!aSegments.empty()) aSegments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      aSegments.push_back(segment);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

nsresult ovFilePathSegment::FromName(const nsACString& aName, nsACString& aSegment) {
  std::string name(aName.BeginReading(), aName.Length());
  if (IsDotName(name)) return OV_ERROR_FILE_UNSAFE_NAME;
  for (char& c : name) {
    // One byte replaces one byte, so the length stays the same: "a/b" becomes "a_b".
    if (IsUnsafeByte(static_cast<unsigned char>(c))) c = '_';
  }
  name.resize(CutLength(name, kMaxSegmentBytes));
  // A cut can leave "." or ".." only from a longer name of dots.
  if (IsDotName(name)) return OV_ERROR_FILE_UNSAFE_NAME;
  aSegment.Assign(name.data(), PRUint32(name.size()));
  return NS_OK;
}

nsresult ovFilePathSegment::FileName(const nsACString& aName, const nsACString& aExtension, nsACString& aFileName) {
  nsCString name;
  // The extension is expected without its dot: "report" and "pdf" give "report.pdf", while ".pdf"
  // would give two dots.
  nsresult rv = FromName(aName, name);
  if (NS_FAILED(rv)) return rv;
  if (aExtension.IsEmpty()) {
    aFileName = name;
    return NS_OK;
  }
  nsCString extension;
  rv = FromName(aExtension, extension);
  if (NS_FAILED(rv)) return rv;
  // Keep the extension whole: it decides how the file opens.
  if (extension.Length() + 2 > kMaxSegmentBytes) return OV_ERROR_FILE_UNSAFE_NAME;
  std::string base(name.get(), name.Length());
  // For "pdf" the name may keep 255 - 3 - 1 = 251 bytes. The longest extension allowed, 253 bytes,
  // leaves it one, so "..." would shrink to "." and has to be checked again.
  base.resize(CutLength(base, kMaxSegmentBytes - extension.Length() - 1));
  if (IsDotName(base)) return OV_ERROR_FILE_UNSAFE_NAME;
  aFileName.Assign(base.data(), PRUint32(base.size()));
  aFileName.Append('.');
  aFileName.Append(extension);
  return NS_OK;
}

nsresult ovFilePathSegment::FromRelativePath(const nsACString& aPath, std::vector<nsCString>& aSegments) {
  aSegments.clear();
  const std::string path(aPath.BeginReading(), aPath.Length());
  if (path.empty()) return NS_OK;
  if (path[0] == '/') return OV_ERROR_FILE_UNSAFE_NAME;
  // Segments are gathered apart and swapped in at the end, so a refused path leaves aSegments
  // empty and not half filled.
  std::vector<nsCString> segments;
  size_t start = 0;
  // The bound includes the end of the path, so "a/" yields an empty last segment and is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    nsCString segment;
    nsresult rv = FromName(nsDependentCSubstring(path.data() + start, PRUint32(end - start)), segment);
    if (NS_FAILED(rv)) return rv;
    segments.push_back(segment);
    start = end + 1;
  }
  aSegments.swap(segments);
  return NS_OK;
}

nsresult ovFilePathSegment::Append(nsIFile* aDirectory, const nsACString& aName) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  nsCString segment;
  nsresult rv = FromName(aName, segment);
  if (NS_FAILED(rv)) return rv;
  return aDirectory->AppendNative(segment);
}

bool ovFilePathSegment::IsInside(const nsACString& aBase, const nsACString& aPath) {
  std::vector<std::string> base;
  std::vector<std::string> path;
  if (!Normalise(std::string(aBase.BeginReading(), aBase.Length()), base) ||
      !Normalise(std::string(aPath.BeginReading(), aPath.Length()), path))
    return false;
  // The base itself does not count as inside.
  if (path.size() <= base.size()) return false;
  // Whole segments are compared, so "/a/bc" is not inside "/a/b", as a plain prefix test would
  // have it.
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i] != path[i]) return false;
  }
  return true;
}

nsresult ovFilePathSegment::CheckInside(nsIFile* aBase, nsIFile* aPath) {
  NS_ENSURE_ARG_POINTER(aBase);
  NS_ENSURE_ARG_POINTER(aPath);
  nsCString base;
  nsCString path;
  nsresult rv = aBase->GetNativePath(base);
  if (NS_FAILED(rv)) return rv;
  rv = aPath->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  return IsInside(base, path) ? NS_OK : OV_ERROR_FILE_UNSAFE_NAME;
}
