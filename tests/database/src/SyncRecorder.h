// Which files and folders this process syncs and renames, in order, while
// a recording is on: the test binary's own fsync, fdatasync and rename
// note the inode they touch and then call the C library's. Any thread.
#ifndef OV_TESTS_DATABASE_SRC_SYNCRECORDER_H_
#define OV_TESTS_DATABASE_SRC_SYNCRECORDER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace synctest {

struct Event {
  enum Kind { kSync, kRename } kind;
  dev_t dev;
  ino_t ino;         // the synced file or folder; the renamed file
  std::string path;  // a rename's target
};

// Records from construction to destruction; one at a time.
class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  std::vector<Event> Events() const;
};

}  // namespace synctest

#endif  // OV_TESTS_DATABASE_SRC_SYNCRECORDER_H_
