// Replacing a file so that a crash at any moment leaves either the old or
// the new content, never a mix or an empty file: the data goes to a
// temporary file beside it ("<path>.tmp"), is synced, renamed over the
// path, and the directory is synced. On failure the temporary file is
// removed and the old file is untouched. Any thread; concurrent writers
// of one path must serialise themselves.
#ifndef OV_PLATFORM_NSATOMICFILE_H_
#define OV_PLATFORM_NSATOMICFILE_H_

#include <string>
#include <string_view>

#include "nsError.h"

// aMode is the new file's permission (the umask applies).
nsresult NS_WriteFileAtomically(const std::string& aPath, std::string_view aData, int aMode = 0600);

#endif  // OV_PLATFORM_NSATOMICFILE_H_
