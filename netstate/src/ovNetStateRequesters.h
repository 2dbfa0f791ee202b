// The peers whose netstate test runs on this server now: one test per
// requester at a time, so that one peer's tests at a silent listener cannot
// fill the queue of outgoing connections that every other peer's test
// waits in. Any thread.
#ifndef OV_NETSTATE_SRC_OVNETSTATEREQUESTERS_H_
#define OV_NETSTATE_SRC_OVNETSTATEREQUESTERS_H_

#include <set>
#include <string>

#include "core/src/ovLocks.h"

class ovNetStateRequesters {
 public:
  // True when aPeerId had no test running; it has one then, until Release.
  // Out of memory counts as running.
  bool Take(const std::string& aPeerId);
  void Release(const std::string& aPeerId);
  size_t Running();

 private:
  ovMutex mLock;
  std::set<std::string> mRunning OV_GUARDED_BY(mLock);
};

#endif  // OV_NETSTATE_SRC_OVNETSTATEREQUESTERS_H_
