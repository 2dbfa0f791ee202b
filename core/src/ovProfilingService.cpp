/*
 * Measures how long named stretches of work take and writes averages, extremes and deviations to a
 * log file. Start notes a counter reading under a name and link; Stop takes it out, adds the
 * difference in ticks to the record for the name and parameter, and may print that record. Init
 * must come before any measuring, and pausing or closing prints the whole table and then empties
 * it. The print helpers share one buffer, so they run with the lock held.
 */
#include "ovProfilingService.h"

#include <prtime.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include "core/src/ovLocks.h"


ovProfilingService::ovProfilingService() : ovRotatingLogFile("prof", false) {}

ovProfilingService::~ovProfilingService() = default;

NS_IMPL_ISUPPORTS(ovProfilingService, ovIProfilingService, ovIProfilingServiceBase)

PRInt32 ovProfilingService::WriteHeader() { return WriteStandardHeader("OVELANDIPROFILING", 0, 1); }

// Joins name and parameter with a colon, so a null and an empty parameter share one record: both
// give "load:" for the name load. Keys are cut to 8191 bytes, and keys equal up to there share a
// record too.
std::string ovProfilingService::KeyOf(const char* aName, const char* aParameter) {
  std::string key(aName);
  key.push_back(':');
  if (aParameter) key.append(aParameter);
  if (key.size() > 8191) key.resize(8191);
  return key;
}

void ovProfilingService::WriteFormattedLocked(const char* aFormat, ...) {
  va_list args;
  va_start(args, aFormat);
  vsnprintf(mPrint, sizeof(mPrint), aFormat, args);
  va_end(args);
  Write(mPrint);
}

PRInt32 ovProfilingService::PrintLocked(const char* aName, const char* aParameter, const Record& aRecord) {
  const double frequency = double(CounterFrequency());
  // The division is done in whole ticks before the conversion: a sum of 10 ticks over 4 runs
  // counts as 2 ticks, which is 2.0 ms at 1000 ticks a second. The count must not be zero.
  const double average = double(aRecord.mSum / PRInt64(aRecord.mCount)) * 1000.0 / frequency;
  double deviation = 0;
  if (aRecord.mCount > 1) {
    double sum = double(aRecord.mSum);
    // The sample variance comes from the running sums, with no list of durations kept: 2 and 4
    // ticks give (20 - 6 * 6 / 2) / 1 = 2, a deviation of about 1.41 ticks. A single run would
    // divide by zero here, hence the guard above.
    double variance = (aRecord.mSquares - sum * sum / aRecord.mCount) / (aRecord.mCount - 1);
    // Rounding can take a variance of equal durations just below zero.
    deviation = variance > 0 ? std::sqrt(variance) * 1000.0 / frequency : 0;
  }
  // The conversion is fed unsigned ticks, so the sign is taken off first and put back afterwards.
  auto ms = [](PRInt64 aTicks) {
    return int(aTicks < 0 ? -PRInt64(CounterToMilliseconds(PRUint64(-aTicks)))
                          : PRInt64(CounterToMilliseconds(PRUint64(aTicks))));
  };
  const char* parameter = aParameter ? aParameter : "";
  if (mTimeStamps) {
    PRExplodedTime t;
    PR_ExplodeTime(PR_Now(), PR_GMTParameters, &t);
    PRInt32 elapsed = PRInt32(CounterToMilliseconds(ReadCounter())) - mStartTime;
    // The time is GMT, and PRExplodedTime counts months from 0, so 1 is added.
    snprintf(mPrint, sizeof(mPrint),
             "%02d-%02d, %02d:%02d:%02d, %08d, %s:%s   |av=%1.1f, min=%d, max=%d, s=%1.2f, N=%d, tot=%d|\n",
             t.tm_month + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, elapsed, aName, parameter, average,
             ms(aRecord.mMin), ms(aRecord.mMax), deviation, int(aRecord.mCount), ms(aRecord.mSum));
  } else {
    snprintf(mPrint, sizeof(mPrint), "%s:%s   |av=%1.1f, min=%d, max=%d, s=%1.2f, N=%d, tot=%d|\n\n", aName,
             parameter, average, ms(aRecord.mMin), ms(aRecord.mMax), deviation, int(aRecord.mCount),
             ms(aRecord.mSum));
  }
  // Rotate is reached only after a successful write. Either failure gives -1, which
  // PrintStatistics turns into an error and Stop ignores.
  if (Write(mPrint) != 0 || Rotate() != 0) return -1;
  return 0;
}

// Leaves mTimeStamps off: SetPaused turns it on again itself, and after a Close the next Init
// does. Each stored key goes in as the name, so the record "load:a" is labelled "load:a:".
void ovProfilingService::PrintCompleteLocked() {
  Write("\n--- Complete statistics begin\n\n");
  mTimeStamps = false;
  for (const auto& [key, record] : mStatistics) PrintLocked(key.c_str(), "", record);
  Write("\n--- Complete statistics end\n");
}

void ovProfilingService::ForgetAllLocked() {
  mStatistics.clear();
  mRunning.clear();
}

NS_IMETHODIMP ovProfilingService::Init(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit,
                                       PRBool aSynchronous) {
  ovMutexLock lock(mLock);
  if (mInitialized) return NS_ERROR_ALREADY_INITIALIZED;
  mInitialized = true;
  mPaused = false;
  // A profile opened again prints its lines as a fresh one does.
  mTimeStamps = true;
  mStartTime = PRInt32(CounterToMilliseconds(ReadCounter()));
  if (!aDirectory || Open(aDirectory, aFileSizeLimit, aFileLimit, aSynchronous != PR_FALSE) != 0)
    return NS_ERROR_FAILURE;
  return NS_OK;
}

NS_IMETHODIMP ovProfilingService::Close() {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  // The statistics go out first because they need the open file; the tables are emptied afterwards
  // so that a later Init starts afresh.
  PrintCompleteLocked();
  ovRotatingLogFile::Close();
  mInitialized = false;
  ForgetAllLocked();
  return NS_OK;
}

NS_IMETHODIMP ovProfilingService::GetPaused(PRBool* aPaused) {
  if (!aPaused) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aPaused = mPaused ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovProfilingService::SetPaused(PRBool aPaused) {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  bool paused = aPaused != PR_FALSE;
  if (paused == mPaused) return NS_OK;
  mPaused = paused;
  // Pausing ends the current set of statistics. Measurements still running are dropped as well, so
  // a Stop for one of them after resuming reports that it is not running. Resuming only clears the
  // flag.
  if (paused) {
    PrintCompleteLocked();
    mTimeStamps = true;
    ForgetAllLocked();
  }
  return NS_OK;
}

NS_IMETHODIMP ovProfilingService::Start(const char* aName, const void* aLink) {
  PRUint64 counter = ReadCounter();
  if (!aName) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  if (mPaused) return NS_OK;
  auto& links = mRunning[aName];
  if (links.empty()) links.reserve(16);
  // emplace keeps an existing entry, so a second Start for the same name and link fails without
  // moving the first one's start time.
  if (!links.emplace(aLink, counter).second) {
    WriteFormattedLocked("ERROR: Profiling already running for name %s and link %p\n", aName, aLink);
    return NS_ERROR_ALREADY_INITIALIZED;
  }
  return NS_OK;
}

NS_IMETHODIMP ovProfilingService::Stop(const char* aName, const void* aLink, const char* aParameter,
                                       PRUint32 aPrintInterval) {
  PRUint64 counter = ReadCounter();
  if (!aName) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  if (mPaused) return NS_OK;
  // A name's entry stays after its last link is erased, so a surplus Stop then ends in the second
  // message, not this first one.
  auto links = mRunning.find(aName);
  if (links == mRunning.end()) {
    WriteFormattedLocked("ERROR: Profiling is not running for name %s\n", aName);
    return NS_ERROR_NOT_INITIALIZED;
  }
  auto running = links->second.find(aLink);
  if (running == links->second.end()) {
    WriteFormattedLocked("ERROR: Profiling is not running for name %s and link %p\n", aName, aLink);
    return NS_ERROR_NOT_INITIALIZED;
  }
  PRInt64 duration = PRInt64(counter - running->second);
  links->second.erase(running);

  // The parameter is given at Stop and only chooses the record. A new record starts with the
  // largest possible minimum, so its first duration replaces it.
  Record& record = mStatistics[KeyOf(aName, aParameter)];
  ++record.mCount;
  record.mSum += duration;
  // Squares are summed as doubles because they outgrow 64 bits: 4,000,000,000 ticks squared is
  // 1.6e19, above the PRInt64 limit of about 9.2e18.
  record.mSquares += double(duration) * double(duration);
  if (duration < record.mMin) record.mMin = duration;
  if (duration > record.mMax) record.mMax = duration;

  // 0 would divide by zero; like the all-ones value it never prints.
  if (aPrintInterval == kNeverPrint || aPrintInterval == 0) return NS_OK;
  // With an interval of 10 the record prints at runs 10, 20 and so on, with the figures of all
  // runs since the record was made.
  if (record.mCount % aPrintInterval == 0) PrintLocked(aName, aParameter, record);
  return NS_OK;
}

NS_IMETHODIMP ovProfilingService::StartShort(const char* aName, const void* aLink) { return Start(aName, aLink); }

NS_IMETHODIMP ovProfilingService::StopShort(const char* aName, const void* aLink, const char* aParameter,
                                            PRUint32 aPrintInterval) {
  return Stop(aName, aLink, aParameter, aPrintInterval);
}

NS_IMETHODIMP ovProfilingService::PrintStatistics(const char* aName, const char* aParameter, PRBool aRemove) {
  if (!aName) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  auto record = mStatistics.find(KeyOf(aName, aParameter));
  if (record == mStatistics.end()) {
    WriteFormattedLocked("No profiling was made for name %s with parameter %s", aName, aParameter ? aParameter : "");
    return NS_ERROR_NOT_AVAILABLE;
  }
  if (PrintLocked(aName, aParameter, record->second) != 0) return NS_ERROR_FAILURE;
  // A record that could not be written is kept. After a removal the next Stop for this key starts
  // a new record.
  if (aRemove) mStatistics.erase(record);
  return NS_OK;
}
