/*
 * Stands in for the C library's write, fsync, fdatasync and rename and passes calls on to the real
 * ones. Unless the mode is Off, syncs and successful renames are noted as events. In PowerCut
 * mode, writes to regular files ending in .ovtemp stay in memory and reach the file only when it
 * is synced, so data that was never synced is missing, as after a power cut. The mode is atomic;
 * the other shared state is guarded by one mutex.
 */
#include "DiskLayer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);

// RTLD_NEXT looks past this definition to the next one in search order; a plain lookup could find
// the function here and call itself without end.
template <class T>
T Next(const char* aName) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, aName));
}

WriteFn RealWrite() {
  static const WriteFn fn = Next<WriteFn>("write");
  return fn;
}

struct Kept {
  int fd = -1;  // a descriptor of the file of the layer's own
  std::vector<std::pair<off_t, std::string>> writes;
};

struct State {
  std::mutex lock;
  // Keyed by device and inode, so the kept writes are found through any descriptor of the file and
  // after a rename.
  std::map<std::pair<dev_t, ino_t>, Kept> kept;
  std::vector<std::string> events;
  std::function<void(const std::string&)> hook;
};

// Never destroyed: writes run until the process ends.
State& TheState() {
  static State* state = new State();
  return *state;
}

// -1 until the environment was read.
std::atomic<int> gMode{-1};

disklayer::Mode ModeNow() {
  int mode = gMode.load(std::memory_order_acquire);
  if (mode < 0) {
    const char* wanted = getenv("OV_DISK_LAYER");
    int fromEnv = 0;
    if (wanted && strcmp(wanted, "record") == 0) fromEnv = int(disklayer::Mode::Record);
    if (wanted && strcmp(wanted, "powercut") == 0) fromEnv = int(disklayer::Mode::PowerCut);
    // Only replaces the value -1, so a mode set by Start in the meantime is not overwritten by the
    // environment's.
    gMode.compare_exchange_strong(mode, fromEnv, std::memory_order_acq_rel);
    mode = gMode.load(std::memory_order_acquire);
  }
  return disklayer::Mode(mode);
}

std::string PathOf(int aFd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", aFd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

bool IsPartial(const std::string& aPath) {
  static const std::string kSuffix = ".ovtemp";
  return aPath.size() > kSuffix.size() && aPath.compare(aPath.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

void Record(std::string aEvent) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.events.push_back(std::move(aEvent));
}

// Keeps a write to a partial download in memory; false when the write is
// not one to keep.
bool Keep(int aFd, const void* aBuffer, size_t aCount) {
  struct stat info;
  if (fstat(aFd, &info) != 0 || !S_ISREG(info.st_mode) || !IsPartial(PathOf(aFd))) return false;
  // With O_APPEND the data goes to the end of the file whatever the current position, so no offset
  // could be noted for it.
  if (fcntl(aFd, F_GETFL) & O_APPEND) return false;
  const off_t position = lseek(aFd, 0, SEEK_CUR);
  if (position < 0) return false;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Kept& kept = state.kept[{info.st_dev, info.st_ino}];
    if (kept.fd < 0) kept.fd = fcntl(aFd, F_DUPFD_CLOEXEC, 0);
    if (kept.fd < 0) return false;
    kept.writes.emplace_back(position, std::string(static_cast<const char*>(aBuffer), aCount));
  }
  // Moves the caller's position as a real write would: 10 bytes at 100 leave it at 110, where the
  // next kept write starts.
  lseek(aFd, position + off_t(aCount), SEEK_SET);
  return true;
}

// Writes what the layer keeps of aFd's file, then syncs it for real.
int Sync(int aFd, SyncFn aReal) {
  if (ModeNow() == disklayer::Mode::Off) return aReal(aFd);
  const std::string path = PathOf(aFd);
  std::function<void(const std::string&)> hook;
  struct stat info;
  if (fstat(aFd, &info) == 0 && S_ISREG(info.st_mode)) {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    auto kept = state.kept.find({info.st_dev, info.st_ino});
    if (kept != state.kept.end()) {
      for (const auto& [offset, bytes] : kept->second.writes) {
        for (size_t done = 0; done < bytes.size();) {
          // The duplicated descriptor shares its position with the caller's, so the offset is
          // passed explicitly and the position stays put.
          const ssize_t n = pwrite(kept->second.fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
          if (n <= 0) return -1;
          done += size_t(n);
        }
      }
      kept->second.writes.clear();
    }
    if (IsPartial(path)) hook = state.hook;
  }
  // Runs after the kept bytes are in the file but before the real sync. The lock is released by
  // then, so the hook may call Events or SetSyncHook without a deadlock.
  if (hook) hook(path);
  const int result = aReal(aFd);
  Record("sync " + path);
  return result;
}

}  // namespace

extern "C" ssize_t write(int aFd, const void* aBuffer, size_t aCount) {
  if (ModeNow() == disklayer::Mode::PowerCut && aCount > 0 && Keep(aFd, aBuffer, aCount)) return ssize_t(aCount);
  return RealWrite()(aFd, aBuffer, aCount);
}

extern "C" int fsync(int aFd) {
  static const SyncFn real = Next<SyncFn>("fsync");
  return Sync(aFd, real);
}

extern "C" int fdatasync(int aFd) {
  static const SyncFn real = Next<SyncFn>("fdatasync");
  return Sync(aFd, real);
}

extern "C" int rename(const char* aFrom, const char* aTo) noexcept {
  static const RenameFn real = Next<RenameFn>("rename");
  const int result = real(aFrom, aTo);
  if (result == 0 && ModeNow() != disklayer::Mode::Off) Record(std::string("rename ") + aTo);
  return result;
}

namespace disklayer {

void Start(Mode aMode) {
  ModeNow();
  gMode.store(int(aMode), std::memory_order_release);
}

// Writes still kept are dropped, not written: that is the loss a test looks for.
void Stop() {
  gMode.store(int(Mode::Off), std::memory_order_release);
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto& [key, kept] : state.kept)
    if (kept.fd >= 0) close(kept.fd);
  state.kept.clear();
  state.events.clear();
  state.hook = nullptr;
}

std::vector<std::string> Events() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.events;
}

void SetSyncHook(std::function<void(const std::string& aPath)> aHook) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.hook = std::move(aHook);
}

}  // namespace disklayer
