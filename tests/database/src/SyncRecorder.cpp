/*
 * Stands in front of the C library's fsync, fdatasync and rename. Each wrapper finds the real
 * function once through dlsym(RTLD_NEXT), notes an event while gOn is set and forwards the call.
 * gLock guards the event vector, which exists only while a Recording does.
 */
#include "SyncRecorder.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> gOn{false};
std::mutex gLock;
std::vector<synctest::Event>* gEvents = nullptr;

void Note(synctest::Event::Kind aKind, const struct stat& aStat, const char* aPath) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gEvents) gEvents->push_back({aKind, aStat.st_dev, aStat.st_ino, aPath ? aPath : ""});
}

template <class Fn>
Fn Real(const char* aName) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, aName));
}

}  // namespace

extern "C" int fsync(int aFd) {
  static auto real = Real<int (*)(int)>("fsync");
  struct stat st {};
  if (gOn.load() && fstat(aFd, &st) == 0) Note(synctest::Event::kSync, st, nullptr);
  return real(aFd);
}

extern "C" int fdatasync(int aFd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  struct stat st {};
  if (gOn.load() && fstat(aFd, &st) == 0) Note(synctest::Event::kSync, st, nullptr);
  return real(aFd);
}

extern "C" int rename(const char* aFrom, const char* aTo) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  struct stat st {};
  // Read before the move, while the old name still leads to the inode; lstat, because rename moves
  // a symbolic link itself.
  bool on = gOn.load() && lstat(aFrom, &st) == 0;
  int result = real(aFrom, aTo);
  if (on && result == 0) Note(synctest::Event::kRename, st, aTo);
  return result;
}

namespace synctest {

Recording::Recording() {
  std::lock_guard<std::mutex> hold(gLock);
  gEvents = new std::vector<Event>();
  gOn = true;
}

Recording::~Recording() {
  // A wrapper already past its gOn check may still call Note; it then finds gEvents null under the
  // lock.
  gOn = false;
  std::lock_guard<std::mutex> hold(gLock);
  delete gEvents;
  gEvents = nullptr;
}

std::vector<Event> Recording::Events() const {
  std::lock_guard<std::mutex> hold(gLock);
  return *gEvents;
}

}  // namespace synctest
