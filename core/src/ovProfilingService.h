// The profiling service: running measurements per name and link, and
// statistics records per "name:parameter", printed into its own rotating
// files ("prof"), each written at once. One lock guards the whole service;
// the counter is read before it, so waiting for the lock is not measured.
#ifndef OV_CORE_SRC_OVPROFILINGSERVICE_H_
#define OV_CORE_SRC_OVPROFILINGSERVICE_H_

#include <map>
#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "ovIProfilingService.h"
#include "ovRotatingLogFile.h"

class ovProfilingService final : public ovIProfilingService, public ovRotatingLogFile {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROFILINGSERVICE

  ovProfilingService();

 protected:
  PRInt32 WriteHeader() override;

 private:
  ~ovProfilingService() override;

  struct Record {
    PRInt64 mSum = 0;
    PRInt64 mMax = 0;
    PRInt64 mMin = INT64_MAX;
    PRUint32 mCount = 0;
    double mSquares = 0;
  };

  static std::string KeyOf(const char* aName, const char* aParameter);
  PRInt32 PrintLocked(const char* aName, const char* aParameter, const Record& aRecord) OV_REQUIRES(mLock);
  void PrintCompleteLocked() OV_REQUIRES(mLock);
  void WriteFormattedLocked(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));
  void ForgetAllLocked() OV_REQUIRES(mLock);

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  bool mPaused OV_GUARDED_BY(mLock) = false;
  bool mTimeStamps OV_GUARDED_BY(mLock) = true;
  PRInt32 mStartTime OV_GUARDED_BY(mLock) = 0;
  // Names are copied: a caller's string may not outlive its measurement.
  std::unordered_map<std::string, std::unordered_map<const void*, PRUint64>> mRunning OV_GUARDED_BY(mLock);
  std::map<std::string, Record> mStatistics OV_GUARDED_BY(mLock);
  char mPrint[8192] OV_GUARDED_BY(mLock);
};

#endif  // OV_CORE_SRC_OVPROFILINGSERVICE_H_
