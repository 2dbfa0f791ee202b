// Replacing a file so that a crash at any moment leaves either the old or
// the new content, never a mix or an empty file: the data goes to a
// temporary file of its own beside it ("<path>.tmp-" and a unique
// suffix), is synced, renamed over the path, and the directory is synced.
// On failure the temporary file is removed and the old file is untouched.
// Any thread; writers of one path may run at once: each publishes only
// its own bytes, and the last rename wins.
//
// The pieces are there for writers that build the new file themselves
// (through streams): make the temporary file, sync it, rename, sync the
// folder.
#ifndef OV_PLATFORM_NSATOMICFILE_H_
#define OV_PLATFORM_NSATOMICFILE_H_

#include <string>
#include <string_view>

#include "nsError.h"

// aMode is the new file's permission (the umask applies).
nsresult NS_WriteFileAtomically(const std::string& aPath, std::string_view aData, int aMode = 0600);

// Creates a new file beside aPath whose name no other call gets, with
// aMode (the umask applies); its path goes to aTemp and its descriptor
// (write-only, close-on-exec, the caller closes it) to aFd.
nsresult NS_CreateTempFileBeside(const std::string& aPath, int aMode, std::string& aTemp, int& aFd);
// The file's data and size reach the disk.
nsresult NS_SyncFile(const std::string& aPath);
// The entries of the folder that holds aPath reach the disk (a rename or
// creation in it is durable); a file system that cannot sync a folder
// makes them as durable as it does.
nsresult NS_SyncParentDirectory(const std::string& aPath);

#endif  // OV_PLATFORM_NSATOMICFILE_H_
