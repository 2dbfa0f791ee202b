// A file system that takes every write and reports "no space left" only
// when a file is closed, as network and FUSE file systems do with delayed
// write errors. It speaks the kernel's FUSE protocol on /dev/fuse itself
// (one directory, any number of files, no data kept), so it needs root
// and /dev/fuse but no FUSE library.
#ifndef OV_TESTS_PLATFORM_IO_FULLDEVICE_H_
#define OV_TESTS_PLATFORM_IO_FULLDEVICE_H_

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace iotest {

// Mounts itself over a directory and runs one thread that answers the kernel's requests until the
// unmount ends its read. Files exist just as names: a file's node number comes from its place in
// mNames, writes are acknowledged and dropped, and the error arises in the answer to FUSE_FLUSH,
// which the kernel sends on close(). The server thread alone touches mNames, so it needs no lock;
// mFd is set before that thread starts and closed after it is joined.
class FullDevice {
 public:
  // Mounts on aDir; Mounted() says whether that worked (and Why() not).
  explicit FullDevice(const std::string& aDir) : mDir(aDir) {
    mFd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (mFd < 0) {
      mWhy = std::string("cannot open /dev/fuse: ") + strerror(errno);
      return;
    }
    // rootmode is read as octal, so 40000 is S_IFDIR and agrees with the type Attr() gives the
    // root node.
    std::string options = "fd=" + std::to_string(mFd) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("ovfull", aDir.c_str(), "fuse.ovfull", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      mWhy = std::string("cannot mount a FUSE file system: ") + strerror(errno);
      close(mFd);
      mFd = -1;
      return;
    }
    mServer = std::thread([this] { Serve(); });
  }
  ~FullDevice() {
    if (mFd < 0) return;
    umount2(mDir.c_str(), MNT_DETACH);  // the server's read then fails
    // The join comes before the close, or Serve() could read from a closed or reused descriptor
    // number.
    mServer.join();
    close(mFd);
  }
  bool Mounted() const { return mFd >= 0; }
  const std::string& Why() const { return mWhy; }

 private:
  static constexpr uint64_t kRoot = FUSE_ROOT_ID;

  // Header and body go out in a single write, because the device takes each write as one whole
  // message. aError is a positive errno, negated for the kernel, and drops the body. A FUSE_WRITE
  // answer is 16 + 8 = 24 bytes long.
  void Reply(const fuse_in_header& aIn, int aError, const void* aBody = nullptr, size_t aLength = 0) {
    fuse_out_header out{};
    out.len = uint32_t(sizeof(out) + (aError ? 0 : aLength));
    out.error = -aError;
    out.unique = aIn.unique;
    std::vector<char> message(sizeof(out) + (aError ? 0 : aLength));
    memcpy(message.data(), &out, sizeof(out));
    if (!aError && aLength) memcpy(message.data() + sizeof(out), aBody, aLength);
    ssize_t n = write(mFd, message.data(), message.size());
    (void)n;  // a request the kernel gave up on
  }

  // Size and times stay zero, so a file looks empty whatever was written to it.
  static fuse_attr Attr(uint64_t aNode) {
    fuse_attr attr{};
    attr.ino = aNode;
    attr.mode = aNode == kRoot ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attr.nlink = aNode == kRoot ? 2 : 1;
    attr.blksize = 4096;
    return attr;
  }

  // FUSE_LOOKUP wants the entry alone, FUSE_CREATE the entry directly followed by the open result.
  // The cache timeouts stay zero, so the kernel asks again instead of trusting old answers.
  void ReplyEntry(const fuse_in_header& aIn, uint64_t aNode, bool aWithOpen) {
    struct {
      fuse_entry_out entry;
      fuse_open_out open;
    } body{};
    body.entry.nodeid = aNode;
    body.entry.attr = Attr(aNode);
    body.open.fh = aNode;
    Reply(aIn, 0, &body, aWithOpen ? sizeof(body) : sizeof(body.entry));
  }

  // Returns 0 for an unknown name. The first name gets node 2, the next 3; names are never
  // removed, so a number stays valid.
  uint64_t NodeOf(const std::string& aName) {
    auto it = std::find(mNames.begin(), mNames.end(), aName);
    return it == mNames.end() ? 0 : kRoot + 1 + uint64_t(it - mNames.begin());
  }

  void Serve() {
    // The kernel refuses a read whose buffer could not hold the largest request, so this must stay
    // above max_write plus the headers.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 256 * 1024);
    for (;;) {
      ssize_t n = read(mFd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
      // The cast keeps the comparison signed, so -1 from any other error ends the loop too.
      if (n < ssize_t(sizeof(fuse_in_header))) return;  // unmounted
      fuse_in_header in;
      memcpy(&in, buffer.data(), sizeof(in));
      const char* body = buffer.data() + sizeof(in);
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in init;
          memcpy(&init, body, sizeof(init));
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
          out.max_write = 128 * 1024;
          out.max_background = 1;
          Reply(in, 0, &out, sizeof(out));
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr = Attr(in.nodeid);
          Reply(in, 0, &out, sizeof(out));
          break;
        }
        case FUSE_LOOKUP: {
          uint64_t node = NodeOf(body);
          if (node) ReplyEntry(in, node, false);
          else Reply(in, ENOENT);
          break;
        }
        case FUSE_CREATE: {
          const char* name = body + sizeof(fuse_create_in);
          uint64_t node = NodeOf(name);
          if (!node) {
            mNames.emplace_back(name);
            node = NodeOf(name);
          }
          ReplyEntry(in, node, true);
          break;
        }
        case FUSE_OPEN: {
          fuse_open_out out{};
          out.fh = in.nodeid;
          Reply(in, 0, &out, sizeof(out));
          break;
        }
        case FUSE_WRITE: {
          fuse_write_in write;
          memcpy(&write, body, sizeof(write));
          fuse_write_out out{};
          out.size = write.size;  // taken, as a cache would
          Reply(in, 0, &out, sizeof(out));
          break;
        }
        // The kernel hands this reply's error to close(); the result of the later FUSE_RELEASE
        // reaches no caller.
        case FUSE_FLUSH: Reply(in, ENOSPC); break;  // the delayed error
        case FUSE_RELEASE:
        case FUSE_SETATTR: {
          fuse_attr_out out{};
          out.attr = Attr(in.nodeid);
          if (in.opcode == FUSE_RELEASE) Reply(in, 0);
          else Reply(in, 0, &out, sizeof(out));
          break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: break;  // no reply
        case FUSE_DESTROY: Reply(in, 0); return;
        default: Reply(in, ENOSYS); break;
      }
    }
  }

  std::string mDir;
  std::string mWhy;
  int mFd = -1;
  std::thread mServer;
  std::vector<std::string> mNames;
};

}  // namespace iotest

#endif  // OV_TESTS_PLATFORM_IO_FULLDEVICE_H_
