// A stand-in for the disk under the process's own writes, linked into a
// test binary: it replaces write, fsync, fdatasync and rename for the
// whole process (the libraries' calls too) and passes everything on to the
// real ones unless started.
//
//   Record    writes pass through; each sync ("sync <path>") and rename
//             ("rename <new path>") is recorded in order, and the sync
//             hook runs inside each sync of a partial download (".ovtemp").
//   PowerCut  as Record, and writes to a partial download are kept in
//             memory per file (as a page cache keeps them) and reach the
//             file only when some descriptor of it is fsync'ed or
//             fdatasync'ed: a process killed meanwhile leaves the file as
//             a power cut would, without its unsynced pages.
//
// The mode comes from OV_DISK_LAYER ("record", "powercut") at the first
// call, or from Start. Any thread may call; the hook runs on the syncing
// thread with no lock of the layer held.
#ifndef OV_TESTS_FILE_SRC_DISKLAYER_H_
#define OV_TESTS_FILE_SRC_DISKLAYER_H_

#include <functional>
#include <string>
#include <vector>

namespace disklayer {

enum class Mode { Off, Record, PowerCut };

void Start(Mode aMode);
// Back to Off; bytes still kept are dropped, events are cleared.
void Stop();
std::vector<std::string> Events();
void SetSyncHook(std::function<void(const std::string& aPath)> aHook);

}  // namespace disklayer

#endif  // OV_TESTS_FILE_SRC_DISKLAYER_H_
