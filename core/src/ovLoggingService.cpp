/*
 * Writes log lines to a rotating file and, when asked, to stderr. Log is the central path: it
 * filters by type, severity and module, formats the line into a shared buffer and hands it to the
 * ovRotatingLogFile base. Warnings and errors are flushed at once, while other pending lines wait
 * for a flusher thread. LogInfo, LogWarning and LogError fold the blanks of a message before they
 * call Log. The non-recursive mLock guards the settings, the thread names, the buffer and the
 * file. Init must come before logging, and Close allows another Init.
 */
#include "ovLoggingService.h"

#include <prtime.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"

namespace {

PRUint32 CurrentThreadId() {
  static thread_local PRUint32 tId = 0;
  if (!tId) tId = PRUint32(syscall(SYS_gettid));
  return tId;
}

// Ends the thread-name entries of the calling thread when it exits. It
// holds the services it named the thread in, so none is gone by then.
struct ThreadNameHook {
  std::vector<nsRefPtr<ovLoggingService>> mServices;
  // The kernel may give the id of an ended thread to a new one, which would log under the old name
  // if the entry stayed.
  ~ThreadNameHook() {
    PRUint32 id = CurrentThreadId();
    for (auto& service : mServices) service->ForgetThread(id);
  }
  void Watch(ovLoggingService* aService) {
    for (auto& service : mServices)
      if (service.get() == aService) return;
    mServices.emplace_back(aService);
  }
};
thread_local ThreadNameHook tThreadNameHook;

// A line that fails inside Log on this thread (a platform check routed
// back here) must not take the lock a second time.
thread_local bool tInLog = false;

// Bounded appends into the line buffer; the last byte stays for the line
// feed of a line that had to be cut.
class LineWriter {
 public:
  // Two bytes stay free beyond mLimit, for the line feed and the closing zero: a buffer of 10
  // takes 8 characters, then '\n' at index 8 and '\0' at index 9. aSize must be at least 2.
  LineWriter(char* aBuffer, size_t aSize) : mBuffer(aBuffer), mLimit(aSize - 2) {}
  void Char(char aChar) {
    if (mLength < mLimit) mBuffer[mLength++] = aChar;
    else mCut = true;
  }
  void Text(const char* aText) {
    size_t n = strlen(aText);
    size_t room = mLimit - mLength;
    if (n > room) {
      n = room;
      mCut = true;
    }
    memmove(mBuffer + mLength, aText, n);  // the time stamp lives beside the buffer
    mLength += n;
  }
  // Digits come out lowest first and are written in reverse: 1234 with aMinDigits 8 is stored as
  // 4321, padded with four zeros and written as 00001234. The do loop gives 0 its one digit. The
  // array holds the 20 digits of the largest value, and aMinDigits must not exceed 24.
  void Unsigned(PRUint64 aValue, int aMinDigits) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + aValue % 10);
      aValue /= 10;
    } while (aValue);
    while (n < aMinDigits) digits[n++] = '0';
    while (n) Char(digits[--n]);
  }
  void Signed(PRInt64 aValue) {
    if (aValue < 0) {
      Char('-');
      // Negating as unsigned also works for the smallest PRInt64, whose magnitude does not fit a
      // signed 64-bit type.
      Unsigned(PRUint64(0) - PRUint64(aValue), 1);
    } else {
      Unsigned(PRUint64(aValue), 1);
    }
  }
  void Hex(PRUint64 aValue, int aMinDigits) {
    static const char kHex[] = "0123456789abcdef";
    char digits[24];
    int n = 0;
    do {
      digits[n++] = kHex[aValue & 0xf];
      aValue >>= 4;
    } while (aValue);
    while (n < aMinDigits) digits[n++] = '0';
    while (n) Char(digits[--n]);
  }
  // Ends the line; a cut line still ends with its line feed.
  size_t Finish() {
    if (mCut) {
      mBuffer[mLength++] = '\n';
    }
    mBuffer[mLength] = '\0';
    return mLength;
  }

 private:
  char* mBuffer;
  size_t mLimit;
  size_t mLength = 0;
  bool mCut = false;
};

const char* BaseName(const char* aFile) {
  if (!aFile) return "<undefined>";
  const char* slash = strrchr(aFile, '\\');
  if (!slash) slash = strrchr(aFile, '/');
  return slash ? slash + 1 : aFile;
}

bool IsFoldedSpace(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n' || aChar == '\b'; }

}  // namespace

ovLoggingService::ovLoggingService() : ovRotatingLogFile("log", true) {}

ovLoggingService::~ovLoggingService() {
  {
    ovMutexLock lock(mLock);
    mFlusherStop = true;
    mFlusherWake.notify_all();
  }
  // Joined without mLock, because the flusher has to take the lock again to see mFlusherStop and
  // leave.
  if (mFlusher.joinable()) mFlusher.join();
}

void ovLoggingService::FlusherMain() {
  pthread_setname_np(pthread_self(), "ovelandi.logflush");
  // The lock is let go only while waiting, so a wake-up sent under it cannot slip in between the
  // HasPending test and the wait. The flush runs under it too, and logging threads wait for that.
  ovMutexLock lock(mLock);
  while (!mFlusherStop) {
    if (!HasPending()) {
      mFlusherWake.wait(mLock);
      continue;
    }
    // Let the lines of the next moments join the same write.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushDelayMs);
    // An early wake-up goes on waiting for the same deadline; a stop ends the wait at once, and
    // the flush below still runs.
    while (!mFlusherStop) {
      if (mFlusherWake.wait_until(mLock, deadline) == std::cv_status::timeout) break;
    }
    ovRotatingLogFile::Flush();
  }
}

nsresult ovLoggingService::Flush() {
  // Log and FlusherMain already hold mLock and so call the base's Flush; this one would lock the
  // mutex a second time.
  ovMutexLock lock(mLock);
  return ovRotatingLogFile::Flush() == 0 ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMPL_ADDREF(ovLoggingService)
NS_IMPL_RELEASE(ovLoggingService)

NS_IMETHODIMP ovLoggingService::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(ovILoggingService)) || aIID.Equals(NS_GET_IID(ovILoggingServiceBase)) ||
      aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(kImplIID))
    found = static_cast<ovILoggingService*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

PRInt32 ovLoggingService::WriteHeader() { return WriteStandardHeader("OVELANDILOGGING", 1, 2); }

NS_IMETHODIMP ovLoggingService::SetFileLimit(PRUint32 aFileLimit) {
  ovMutexLock lock(mLock);
  ovRotatingLogFile::SetFileLimit(aFileLimit);
  return NS_OK;
}

NS_IMETHODIMP ovLoggingService::Screen(const char* aModule, PRBool aOn) {
  if (!aModule) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  for (size_t i = 0; i < mModules.size(); ++i) {
    if (mModules[i] != aModule) continue;
    if (aOn) return NS_OK;
    // The last name fills the hole; the order does not matter.
    mModules[i] = std::move(mModules.back());
    mModules.pop_back();
    // The hint is an atomic copy of the list's size and has to follow when a name is added or
    // removed.
    mModuleCountHint.store(PRUint32(mModules.size()), std::memory_order_relaxed);
    return NS_OK;
  }
  if (!aOn) return NS_OK;
  if (mModules.size() >= kMaxModules) return NS_ERROR_OUT_OF_MEMORY;
  mModules.emplace_back(aModule);
  mModuleCountHint.store(PRUint32(mModules.size()), std::memory_order_relaxed);
  return NS_OK;
}

NS_IMETHODIMP ovLoggingService::ScreenAll(PRBool aOn) {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  mScreenAll = aOn != PR_FALSE;
  mScreenAllHint.store(mScreenAll, std::memory_order_relaxed);
  if (mScreenAll) {
    // The names are gone for good: a later ScreenAll(PR_FALSE) does not bring them back.
    mModules.clear();
    mModuleCountHint.store(0, std::memory_order_relaxed);
  }
  return NS_OK;
}

nsresult ovLoggingService::LogFolded(PRUint32 aType, PRUint32 aSeverity, const nsACString& aModule,
                                     const void* aObject, const nsACString& aMessage, const nsACString& aFile,
                                     PRInt32 aLine) {
  // Blanks are only remembered, and become one space before the next other character. Leading and
  // trailing ones vanish this way: " a\n\t b " becomes "a b".
  std::string folded;
  folded.reserve(aMessage.Length());
  bool blank = false;
  for (char c : aMessage.View()) {
    if (IsFoldedSpace(c)) {
      blank = true;
      continue;
    }
    if (blank && !folded.empty()) folded.push_back(' ');
    blank = false;
    folded.push_back(c);
  }
  nsCString module(aModule), file(aFile);
  return Log(aType, aSeverity, module.get(), aObject, folded.c_str(), file.get(), aLine);
}

NS_IMETHODIMP ovLoggingService::LogInfo(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                                        const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) {
  // The types are 0 for information, 1 for warnings and 2 for errors; Log and FormatLineLocked
  // test for these numbers.
  return LogFolded(0, aSeverity, aModule, aObject, aMessage, aFile, aLine);
}

NS_IMETHODIMP ovLoggingService::LogWarning(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                                           const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) {
  return LogFolded(1, aSeverity, aModule, aObject, aMessage, aFile, aLine);
}

NS_IMETHODIMP ovLoggingService::LogError(PRUint32 aSeverity, const nsACString& aModule, const void* aObject,
                                         const nsACString& aMessage, const nsACString& aFile, PRInt32 aLine) {
  return LogFolded(2, aSeverity, aModule, aObject, aMessage, aFile, aLine);
}

NS_IMETHODIMP ovLoggingService::GetOutputSeverity(PRUint32* aSeverity) {
  if (!aSeverity) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aSeverity = mOutputSeverity;
  return NS_OK;
}

NS_IMETHODIMP ovLoggingService::SetOutputSeverity(PRUint32 aSeverity) {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  mOutputSeverity = aSeverity;
  mSeverityHint.store(aSeverity, std::memory_order_relaxed);
  return NS_OK;
}

NS_IMETHODIMP ovLoggingService::Init(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit,
                                     PRBool aSynchronous) {
  ovMutexLock lock(mLock);
  if (mInitialized) return NS_ERROR_ALREADY_INITIALIZED;
  // Set before the file is opened and kept when that fails, so even after NS_ERROR_FAILURE another
  // Init needs a Close first.
  mInitialized = true;
  mStartTime = PRUint32(CounterToMilliseconds(ReadCounter()));
  mThreadNames.reserve(16);
  mModules.clear();
  mModules.reserve(16);
  mStampSecond = -1;
  mOpenHint.store(true, std::memory_order_relaxed);
  // The service stays open without a file: lines are dropped until Close.
  if (!aDirectory || Open(aDirectory, aFileSizeLimit, aFileLimit, aSynchronous != PR_FALSE) != 0)
    return NS_ERROR_FAILURE;
  return NS_OK;
}

// The flusher thread lives on until the destructor and can serve a later Init. mOutputSeverity and
// mScreenAll keep their values as well, while modules and thread names have to be given again.
NS_IMETHODIMP ovLoggingService::Close() {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  mInitialized = false;
  mOpenHint.store(false, std::memory_order_relaxed);
  mModules.clear();
  mModuleCountHint.store(0, std::memory_order_relaxed);
  mThreadNames.clear();
  ovRotatingLogFile::Close();
  return NS_OK;
}

NS_IMETHODIMP ovLoggingService::NameThread(const char* aName) {
  if (!aName) return NS_ERROR_NULL_POINTER;
  {
    ovMutexLock lock(mLock);
    if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
    mThreadNames[CurrentThreadId()] = aName;
  }
  // Needs no lock, as the hook belongs to the calling thread. It keeps the service alive until
  // that thread ends, even after Close.
  tThreadNameHook.Watch(this);
  return NS_OK;
}

void ovLoggingService::ForgetThread(PRUint32 aThreadId) {
  ovMutexLock lock(mLock);
  mThreadNames.erase(aThreadId);
}

PRUint32 ovLoggingService::NamedThreadCount() {
  ovMutexLock lock(mLock);
  return PRUint32(mThreadNames.size());
}

// The caller holds mLock. Names must match whole and in the same case.
bool ovLoggingService::IsScreenedLocked(const char* aModule) const {
  if (!aModule || mModules.empty()) return false;
  for (const std::string& module : mModules)
    if (module == aModule) return true;
  return false;
}

NS_IMETHODIMP ovLoggingService::IsRuntimeEnabled(const char* aModule, PRUint32 aSeverity, PRBool* aEnabled) {
  if (!aEnabled) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  *aEnabled = PR_FALSE;
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aEnabled = (aSeverity >= mOutputSeverity || mScreenAll || IsScreenedLocked(aModule)) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Builds a line such as "03-07 14:05:09 00001234 F net:00000000 |@WARN: slow| a.cpp(12) [#1a2b]",
// with a tab before the first bar: a null aObject, 1234 ms after Init, in the unnamed thread 6699.
// mLine and mStamp are shared, so the caller holds mLock until it has used the text.
size_t ovLoggingService::FormatLineLocked(PRTime aNow, PRUint32 aElapsed, PRUint32 aType, PRUint32 aSeverity,
                                          const char* aModule, const void* aObject, const char* aText,
                                          const char* aFile, PRInt32 aLine) {
  // Lines come many per second: the broken-down time is kept per second.
  PRInt64 second = aNow / PR_USEC_PER_SEC;
  // Tested with != because a thread that waited for the lock may bring an earlier second than the
  // line before.
  if (second != mStampSecond) {
    PRExplodedTime t;
    PR_ExplodeTime(aNow, PR_GMTParameters, &t);
    snprintf(mStamp, sizeof(mStamp), "%02d-%02d %02d:%02d:%02d", t.tm_month + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
    mStampSecond = second;
  }

  LineWriter line(mLine, sizeof(mLine));
  line.Text(mStamp);
  line.Char(' ');
  line.Unsigned(aElapsed, 8);
  line.Char(' ');
  line.Char(aSeverity <= 3 ? "MBFS"[aSeverity] : '?');
  line.Char(' ');
  line.Text(aModule ? aModule : "<undefined>");
  line.Char(':');
  line.Hex(PRUint64(reinterpret_cast<uintptr_t>(aObject)), 8);
  line.Char('\t');
  line.Char('|');
  if (aType == 1) line.Text("@WARN: ");
  else if (aType == 2) line.Text("@ERROR: ");
  line.Text(aText ? aText : "");
  line.Char('|');
  line.Char(' ');
  line.Text(BaseName(aFile));
  line.Char('(');
  line.Signed(aLine);
  line.Char(')');
  line.Char(' ');
  PRUint32 thread = CurrentThreadId();
  auto named = mThreadNames.find(thread);
  if (named != mThreadNames.end()) {
    line.Text(named->second.c_str());
  } else {
    line.Text("[#");
    line.Hex(thread, 1);
    line.Char(']');
  }
  line.Char('\n');
  return line.Finish();
}

NS_IMETHODIMP ovLoggingService::Log(PRUint32 aType, PRUint32 aSeverity, const char* aModule, const void* aObject,
                                    const char* aText, const char* aFile, PRInt32 aLine) {
  // Taken before the lock: waiting for it is not part of the time stamp.
  PRTime now = PR_Now();
  PRUint32 clock = PRUint32(CounterToMilliseconds(ReadCounter()));
  if (tInLog) return NS_OK;
  // No return may stand between here and the reset at the end, or this thread's later lines would
  // all be dropped.
  tInLog = true;
  nsresult rv = NS_OK;
  {
    ovMutexLock lock(mLock);
    // Errors pass the filter at any severity, warnings do not; a listed module passes even below
    // the output severity. A line that is filtered out, or finds no open file, still returns
    // NS_OK.
    if (!mInitialized) {
      rv = NS_ERROR_NOT_INITIALIZED;
    } else if ((aType == 2 || aSeverity >= mOutputSeverity || IsScreenedLocked(aModule)) && IsOpen()) {
      // The unsigned difference stays right when the 32-bit milliseconds wrap: a start of
      // 0xFFFFFFF0 and a clock of 0x10 give 32.
      size_t length =
          FormatLineLocked(now, clock - mStartTime, aType, aSeverity, aModule, aObject, aText, aFile, aLine);
      // Read before the write, since only the step from nothing pending to something pending needs
      // a wake-up; later lines join the flush already due.
      bool wasPending = HasPending();
      if (Write(mLine, PRUint32(length)) != 0 || Rotate() != 0) rv = NS_ERROR_FAILURE;
      // Warnings and errors are on disk before the caller goes on.
      if ((aType == 1 || aType == 2) && ovRotatingLogFile::Flush() != 0) rv = NS_ERROR_FAILURE;
      if (HasPending() && !wasPending) {
        if (mFlusher.joinable()) {
          mFlusherWake.notify_one();
        } else {
          try {
            // Started by the first line left pending, not by Init. The new thread blocks on mLock
            // until this call lets go, and its plain this pointer stays good because the
            // destructor joins it.
            mFlusher = std::thread(&ovLoggingService::FlusherMain, this);
          } catch (const std::system_error&) {
            // No thread to write later: write now.
            if (ovRotatingLogFile::Flush() != 0) rv = NS_ERROR_FAILURE;
          }
        }
      }
      // Still under the lock because mLine is shared. A failed file write does not keep the line
      // off stderr.
      if (mScreenAll) fwrite(mLine, 1, length, stderr);
    }
  }
  tInLog = false;
  return rv;
}
