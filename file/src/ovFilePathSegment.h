// Turns names that come from peers or users (a sharer's or a list's
// "Name", a File's "Name" and "OriginalExtension", relative paths, MIME
// extensions) into path segments that stay inside the folder they are
// appended to. The one place that does so: every path built from such a
// name goes through here. Stateless; any thread.
//
// A name becomes one segment: NUL, control characters (below 0x20 and
// 0x7f), "/" and "\" become "_"; an empty name, "." and ".." are refused
// with OV_ERROR_FILE_UNSAFE_NAME; a segment is cut to at most 255 bytes
// on a UTF-8 character boundary (the file system's limit). A relative
// path is split at "/": an absolute path, and an empty, "." or ".."
// segment, are refused; each segment is then made safe as a name.
#ifndef OV_FILE_SRC_OVFILEPATHSEGMENT_H_
#define OV_FILE_SRC_OVFILEPATHSEGMENT_H_

#include <vector>

#include "nsString.h"
#include "ovFileErrors.h"

class nsIFile;

class ovFilePathSegment {
 public:
  static constexpr PRUint32 kMaxSegmentBytes = 255;

  static nsresult FromName(const nsACString& aName, nsACString& aSegment);
  // aName "." aExtension as one file name (no "." for an empty extension);
  // the extension is made safe as a name of its own, and the name is cut
  // first when the whole would pass the limit.
  static nsresult FileName(const nsACString& aName, const nsACString& aExtension, nsACString& aFileName);
  static nsresult FromRelativePath(const nsACString& aPath, std::vector<nsCString>& aSegments);
  // Appends aName made safe to aDirectory.
  static nsresult Append(nsIFile* aDirectory, const nsACString& aName);
  // NS_OK when aPath lies below aBase, both taken as absolute paths with
  // "." and ".." resolved by text; OV_ERROR_FILE_UNSAFE_NAME otherwise.
  static nsresult CheckInside(nsIFile* aBase, nsIFile* aPath);
  // The text form of the check, shared with the tests and the fuzz target.
  static bool IsInside(const nsACString& aBase, const nsACString& aPath);
};

#endif  // OV_FILE_SRC_OVFILEPATHSEGMENT_H_
