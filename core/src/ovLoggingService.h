// The logging service: filters by module and severity, formats one line
// and appends it to its rotating log files ("log"). One lock guards the
// flags, the module list, the thread names, the line buffer and the file,
// so lines of different threads never interleave.
//
// Opened without synchronous writes, lines are gathered and written at
// most kFlushDelayMs after they were logged by a flusher thread that runs
// while lines wait; warnings and errors are written at once, and Close
// writes everything. A write system call per line would cost several times
// the formatting.
#ifndef OV_CORE_SRC_OVLOGGINGSERVICE_H_
#define OV_CORE_SRC_OVLOGGINGSERVICE_H_

#include <atomic>
#include <condition_variable>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "ovILoggingService.h"
#include "ovRotatingLogFile.h"

// Asked for by the exported functions to reach the class itself, for the
// lock-free filter below. The query hands out the ovILoggingService part.
#define OV_LOGGINGSERVICE_IMPL_IID \
  { 0x38a1aca9, 0xacd2, 0x4024, { 0x8b, 0x7c, 0xbd, 0x76, 0x28, 0xce, 0x9f, 0x87 } }

class ovLoggingService final : public ovILoggingService, public ovRotatingLogFile {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILOGGINGSERVICE

  static constexpr nsIID kImplIID = OV_LOGGINGSERVICE_IMPL_IID;
  static constexpr PRUint32 kMaxModules = 2047;
  static constexpr size_t kLineSize = 65536;
  static constexpr int kFlushDelayMs = 100;

  ovLoggingService();

  // What a line would meet in Log, read without the lock (the answer may be
  // stale by one concurrent change, which a filter may be): kClosed when
  // logging is not open, kDrop when the line is certainly filtered out.
  enum Verdict { kClosed, kDrop, kMaybe };
  Verdict Prefilter(PRUint32 aType, PRUint32 aSeverity) const {
    if (!mOpenHint.load(std::memory_order_relaxed)) return kClosed;
    if (aType == 2 || aSeverity >= mSeverityHint.load(std::memory_order_relaxed)) return kMaybe;
    return mModuleCountHint.load(std::memory_order_relaxed) ? kMaybe : kDrop;
  }
  // IsRuntimeEnabled's answer where the hints settle it without the lock
  // (1 or 0; stale by one concurrent change at most, as Prefilter); -1 when
  // a screened module list must be looked at under the lock.
  int EnabledHint(PRUint32 aSeverity) const {
    if (!mOpenHint.load(std::memory_order_relaxed)) return 0;
    if (aSeverity >= mSeverityHint.load(std::memory_order_relaxed) || mScreenAllHint.load(std::memory_order_relaxed))
      return 1;
    return mModuleCountHint.load(std::memory_order_relaxed) ? -1 : 0;
  }

  // Named threads known now (test and diagnostics aid).
  PRUint32 NamedThreadCount();
  // Writes the lines still gathered; NS_ERROR_FAILURE when that fails.
  nsresult Flush();
  // Called as a named thread ends.
  void ForgetThread(PRUint32 aThreadId);

 protected:
  PRInt32 WriteHeader() override;

 private:
  ~ovLoggingService() override;

  bool IsScreenedLocked(const char* aModule) const OV_REQUIRES(mLock);
  void FlusherMain();
  nsresult LogFolded(PRUint32 aType, PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                     const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine);
  // Formats into mLine OV_GUARDED_BY(mLock); returns the length.
  size_t FormatLineLocked(PRTime aNow, PRUint32 aElapsed, PRUint32 aType, PRUint32 aSeverity, const char* aModule,
                          const void* aObject, const char* aText, const char* aFile, PRInt32 aLine) OV_REQUIRES(mLock);

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  PRUint32 mStartTime OV_GUARDED_BY(mLock) = 0;
  std::vector<std::string> mModules OV_GUARDED_BY(mLock);
  bool mScreenAll OV_GUARDED_BY(mLock) = false;
  PRUint32 mOutputSeverity OV_GUARDED_BY(mLock) = 2;
  std::unordered_map<PRUint32, std::string> mThreadNames OV_GUARDED_BY(mLock);
  // "MM-DD HH:MM:SS" of the second last formatted.
  PRInt64 mStampSecond OV_GUARDED_BY(mLock) = -1;
  char mStamp[32] OV_GUARDED_BY(mLock) = {};
  char mLine[kLineSize];

  std::thread mFlusher;
  std::condition_variable_any mFlusherWake;
  bool mFlusherStop OV_GUARDED_BY(mLock) = false;

  std::atomic<bool> mOpenHint{false};
  std::atomic<PRUint32> mSeverityHint{2};
  std::atomic<PRUint32> mModuleCountHint{0};
  std::atomic<bool> mScreenAllHint{false};
};

#endif  // OV_CORE_SRC_OVLOGGINGSERVICE_H_
