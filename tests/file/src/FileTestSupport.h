// Shared pieces of the file-data tests: the running platform with the
// core, XML and validity rows, a temporary directory, and a way to read a
// validity map back as a list of runs.
#ifndef OV_TESTS_FILE_SRC_FILETESTSUPPORT_H_
#define OV_TESTS_FILE_SRC_FILETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIDataValidity.h"

namespace filetest {

nsCOMPtr<ovIDataValidity> NewValidity();

// The map as (offset, state) runs, read through GetRanges only: the
// state of every byte, runs of equal state joined.
std::vector<std::pair<PRUint64, PRUint32>> Runs(ovIDataValidity* aValidity);

// A fresh directory, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& aName) const { return mPath + "/" + aName; }

 private:
  std::string mPath;
};

}  // namespace filetest

#endif  // OV_TESTS_FILE_SRC_FILETESTSUPPORT_H_
