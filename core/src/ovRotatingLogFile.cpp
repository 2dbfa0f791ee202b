#include "ovRotatingLogFile.h"

#include <prerror.h>
#include <prtime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace {

constexpr const char kPrefix[] = "ovelandi-";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kDigits = 8;
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

PRUint32 SaneLimit(PRUint32 aLimit) { return aLimit < 1 ? ovRotatingLogFile::kDefaultFileLimit : aLimit; }

// Names hold eight digits: after the last number the count wraps to 1, and
// every comparison of numbers is made on this circle.
constexpr PRUint32 kLastNumber = ovRotatingLogFile::kLastNumber;

PRUint32 Next(PRUint32 aNumber) { return aNumber >= kLastNumber ? 1 : aNumber + 1; }

// aNumber moved aSteps back on the circle (aSteps below kLastNumber).
PRUint32 Back(PRUint32 aNumber, PRUint32 aSteps) {
  return aNumber > aSteps ? aNumber - aSteps : aNumber + kLastNumber - aSteps;
}

// How many files ago aNumber was started, seen from aCurrent.
PRUint32 Age(PRUint32 aNumber, PRUint32 aCurrent) {
  return aNumber <= aCurrent ? aCurrent - aNumber : aCurrent + kLastNumber - aNumber;
}

}  // namespace

ovRotatingLogFile::ovRotatingLogFile(const char* aExtension, bool aMayBuffer)
    : mExtension(aExtension), mMayBuffer(aMayBuffer) {}

ovRotatingLogFile::~ovRotatingLogFile() {
  if (mFile) {
    Flush();
    PR_Close(mFile);
  }
}

bool ovRotatingLogFile::ParseFileName(const char* aName, const char* aExtension, PRUint32* aNumber) {
  if (!aName || !aExtension) return false;
  if (strncmp(aName, kPrefix, kPrefixLength) != 0) return false;
  const char* digits = aName + kPrefixLength;
  PRUint32 number = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    number = number * 10 + PRUint32(digits[i] - '0');
  }
  if (digits[kDigits] != '.' || strcmp(digits + kDigits + 1, aExtension) != 0) return false;
  if (aNumber) *aNumber = number;
  return true;
}

std::string ovRotatingLogFile::FileName(PRUint32 aNumber, const char* aExtension) {
  char name[64];
  snprintf(name, sizeof(name), "ovelandi-%08u.%s", aNumber, aExtension);
  return name;
}

std::string ovRotatingLogFile::PathOf(PRUint32 aNumber) const {
  return mDirectory + "/" + FileName(aNumber, mExtension);
}

PRUint64 ovRotatingLogFile::ReadCounter() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) return PRUint64(now.tv_sec) * 1000000000u + PRUint64(now.tv_nsec);
  // Without a monotonic clock, the interval clock scaled to the same unit.
  return PRUint64(PR_IntervalToMicroseconds(PR_IntervalNow())) * 1000u;
}

PRUint64 ovRotatingLogFile::CounterFrequency() { return 1000000000u; }

template <class F>
void ovRotatingLogFile::Scan(F&& aVisit) const {
  PRDir* dir = PR_OpenDir(mDirectory.c_str());
  if (!dir) return;
  while (PRDirEntry* entry = PR_ReadDir(dir, PR_SKIP_BOTH)) {
    PRUint32 number = 0;
    if (ParseFileName(entry->name, mExtension, &number)) aVisit(number);
  }
  PR_CloseDir(dir);
}

PRInt32 ovRotatingLogFile::Open(const char* aDirectory, PRUint32 aSizeLimit, PRUint32 aFileLimit, bool aSynchronous) {
  if (mFile) {
    Flush();
    PR_Close(mFile);
    mFile = nullptr;
  }
  mDirectory = aDirectory ? aDirectory : "";
  mHasDirectory = true;
  mSizeLimit = aSizeLimit;
  mFileLimit = SaneLimit(aFileLimit);
  mSynchronous = aSynchronous;
  // Synchronous files take every write at once; the others gather writes
  // and leave it to the owner to flush in time.
  const bool buffered = mMayBuffer && !mSynchronous;
  if (buffered && !mPending) mPending.reset(new (std::nothrow) char[kBufferSize]);
  if (!buffered) mPending.reset();
  mPendingLength = 0;
  mFileCount = 0;
  mCurrentNumber = 0;
  mOldestNumber = 1;

  std::vector<PRUint32> numbers;
  Scan([&](PRUint32 aNumber) {
    ++mFileCount;
    numbers.push_back(aNumber);
  });
  std::sort(numbers.begin(), numbers.end());
  if (!numbers.empty()) {
    // The newest file is the highest, unless the count has wrapped: then
    // the last number is still there (the oldest go first), the files sit
    // at both ends of the range, and the newest is the last one before the
    // wide gap in the middle.
    size_t first = 0;
    if (numbers.back() == kLastNumber) {
      PRUint32 widest = 0;
      for (size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] - numbers[i - 1] > widest) {
          widest = numbers[i] - numbers[i - 1];
          if (widest > kLastNumber / 2) first = i;
        }
      }
    }
    // Starting at the oldest file present keeps later deletions on files
    // that exist instead of walking up through numbers long gone.
    mOldestNumber = numbers[first];
    mCurrentNumber = numbers[first == 0 ? numbers.size() - 1 : first - 1];
  }
  mCurrentNumber = Next(mCurrentNumber);
  PruneToLimit();
  return OpenNextFile();
}

void ovRotatingLogFile::PruneToLimit() {
  if (mFileLimit >= kLastNumber) return;
  if (Age(mOldestNumber, mCurrentNumber) >= mFileLimit) mOldestNumber = Back(mCurrentNumber, mFileLimit - 1);
  std::vector<PRUint32> doomed;
  Scan([&](PRUint32 aNumber) {
    if (aNumber != mCurrentNumber && Age(aNumber, mCurrentNumber) >= mFileLimit) doomed.push_back(aNumber);
  });
  // Failures are ignored: the count stays high and rotation tries again.
  for (PRUint32 number : doomed) Delete(number);
}

PRInt32 ovRotatingLogFile::Delete(PRUint32 aNumber) {
  if (aNumber == mCurrentNumber && mFile) return -1;
  if (PR_Delete(PathOf(aNumber).c_str()) != PR_SUCCESS) return -1;
  if (mFileCount > 0) --mFileCount;
  return 0;
}

PRInt32 ovRotatingLogFile::OpenNextFile() {
  PRIntn flags = PR_WRONLY | PR_CREATE_FILE | PR_APPEND;
  if (mSynchronous) flags |= PR_SYNC;
  // Owner only: log lines name users, peers and paths.
  mFile = PR_Open(PathOf(mCurrentNumber).c_str(), flags, 0600);
  if (!mFile) return -1;
  ++mFileCount;
  mBytesWritten = 0;
  if (Write(reinterpret_cast<const char*>(kByteOrderMark), sizeof(kByteOrderMark)) != 0) return -1;
  if (WriteHeader() != 0) return -1;
  // A new file shows its header at once.
  return Flush();
}

PRInt32 ovRotatingLogFile::WriteRaw(const char* aText, PRUint32 aLength) {
  PRUint32 done = 0;
  while (done < aLength) {
    PRInt32 n = PR_Write(mFile, aText + done, PRInt32(aLength - done));
    if (n <= 0) break;
    done += PRUint32(n);
  }
  return PRInt32(done);
}

PRInt32 ovRotatingLogFile::WriteThrough(const char* aText, PRUint32 aLength) {
  for (;;) {
    PRInt32 written = WriteRaw(aText, aLength);
    if (written < 0) written = 0;
    if (PRUint32(written) == aLength) return 0;
    aText += written;
    aLength -= PRUint32(written);
    PRErrorCode error = PR_GetError();
    if (error != PR_NO_DEVICE_SPACE_ERROR && error != PR_MAX_DIRECTORY_ENTRIES_ERROR) return 0;
    // Room is made from the oldest files; the one being written stays.
    bool freed = false;
    while (!freed && mOldestNumber != mCurrentNumber) {
      freed = Delete(mOldestNumber) == 0;
      mOldestNumber = Next(mOldestNumber);
    }
    if (!freed) return -1;
  }
}

PRInt32 ovRotatingLogFile::Write(const char* aText) { return aText ? Write(aText, PRUint32(strlen(aText))) : 0; }

PRInt32 ovRotatingLogFile::Write(const char* aText, PRUint32 aLength) {
  if (!mFile) return 0;
  // Counted when taken, so that rotation sees buffered text too.
  mBytesWritten += aLength;
  if (!mPending) return WriteThrough(aText, aLength);
  PRInt32 rv = 0;
  if (mPendingLength + aLength > kBufferSize) rv = Flush();
  if (aLength >= kBufferSize) return WriteThrough(aText, aLength) != 0 ? -1 : rv;
  memcpy(mPending.get() + mPendingLength, aText, aLength);
  mPendingLength += aLength;
  return rv;
}

PRInt32 ovRotatingLogFile::Flush() {
  if (!mFile || mPendingLength == 0) return 0;
  PRUint32 length = mPendingLength;
  mPendingLength = 0;
  return WriteThrough(mPending.get(), length);
}

PRInt32 ovRotatingLogFile::Rotate() {
  if (!mFile || mBytesWritten < mSizeLimit) return 0;
  char mark[96];
  snprintf(mark, sizeof(mark), "\n>>>>>> continues in ovelandi-%08u.%s\n", Next(mCurrentNumber), mExtension);
  Write(mark);
  Flush();
  PR_Close(mFile);
  mFile = nullptr;
  const PRUint32 previous = mCurrentNumber;
  mCurrentNumber = Next(mCurrentNumber);
  if (OpenNextFile() != 0) return -1;
  snprintf(mark, sizeof(mark), "<<<<<< continues from ovelandi-%08u.%s\n\n", previous, mExtension);
  if (Write(mark) != 0) return -1;
  if (mFileCount > mFileLimit && mOldestNumber != mCurrentNumber) {
    Delete(mOldestNumber);
    mOldestNumber = Next(mOldestNumber);
  }
  return 0;
}

void ovRotatingLogFile::SetFileLimit(PRUint32 aFileLimit) {
  mFileLimit = SaneLimit(aFileLimit);
  if (mHasDirectory) PruneToLimit();
}

PRInt32 ovRotatingLogFile::Close() {
  if (!mFile) return -1;
  Flush();
  PRStatus status = PR_Close(mFile);
  mFile = nullptr;
  return status == PR_SUCCESS ? 0 : -1;
}

PRInt32 ovRotatingLogFile::WriteStandardHeader(const char* aMagic, int aMajor, int aMinor) {
  PRExplodedTime now;
  PR_ExplodeTime(PR_Now(), PR_GMTParameters, &now);
  PRTimeParameters local = PR_LocalTimeParameters(&now);
  char header[128];
  // Whole hours, truncated toward zero.
  snprintf(header, sizeof(header), "%s/%d.%d/GMT%+03d/DST%+03d/%04d\n\n", aMagic, aMajor, aMinor,
           int(local.tp_gmt_offset / 3600), int(local.tp_dst_offset / 3600), int(now.tm_year));
  return Write(header);
}
