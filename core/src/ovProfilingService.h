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
  PRInt32 PrintLocked(const char* aName, const char* aParameter, const Record& aRecord);
  void PrintCompleteLocked();
  void WriteFormattedLocked(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));
  void ForgetAllLocked();

  ovMutex mLock;
  bool mInitialized = false;
  bool mPaused = false;
  bool mTimeStamps = true;
  PRInt32 mStartTime = 0;
  // Names are copied: a caller's string may not outlive its measurement.
  std::unordered_map<std::string, std::unordered_map<const void*, PRUint64>> mRunning;
  std::map<std::string, Record> mStatistics;
  char mPrint[8192];
};

#endif  // OV_CORE_SRC_OVPROFILINGSERVICE_H_
