// A reader of 4-byte units, for the tests of the buffered input stream and
// of what it reads through: one unit per callback, the next asked for from
// inside the callback (as the packet protocol asks), up to mWanted units.
// It notes how deeply its callbacks nest. Called on any one thread at a
// time; the test reads what it got from another.
#ifndef OV_TESTS_NETWORK_SUPPORT_UNITREADER_H_
#define OV_TESTS_NETWORK_SUPPORT_UNITREADER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nsIAsyncInputStream.h"

namespace ovtest {

class UnitReader final : public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) override;
  std::vector<std::string> Units();

  int mWanted = 0;
  std::atomic<int> mDepth{0}, mDeepest{0};

 private:
  ~UnitReader() = default;
  std::mutex mMutex;
  std::vector<std::string> mUnits;
};

// aCount units "0000", "0001", ... one after the other (from "9999" on
// again "0000").
std::string NumberedUnits(int aCount);

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_UNITREADER_H_
