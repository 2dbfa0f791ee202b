// Shared by the tests that run their own binary again as a child process
// (to kill it at chosen or random moments): starting the child on one
// test, the pipe it reports its steps through, and reaping it.
// Called from the test's own thread; the caller owns the Child and reaps
// it exactly once.
#ifndef OV_TESTS_CORE_SRC_CHILDPROCESSTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_CHILDPROCESSTESTSUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace childtest {

struct Child {
  pid_t pid = -1;
  int report = -1;  // the read end of the child's report pipe
};

// Runs this binary again on the one test aFilter names (a gtest filter),
// with aEnv before the parent's environment and aArgs after the filter.
// The child writes its reports to ReportFd(). pid stays -1 on failure.
Child Spawn(const std::string& aFilter, const std::vector<std::string>& aEnv,
            const std::vector<std::string>& aArgs = {});

// In the child: the descriptor of the report pipe, -1 when no parent
// started this process through Spawn.
int ReportFd();

// Where a kill's delay counts from.
enum class KillFrom { Start, FirstReport };

// Reads the child's reports until it ends or, with aKillAfter, until that
// delay has passed since aFrom, and then SIGKILLs it. Returns its wait
// status (-1 when it never started or cannot be waited for) and appends
// every complete report line to aLines (a line cut by the kill was never
// complete); aWorked gets the time from its first report to its end.
int Reap(Child& aChild, std::optional<std::chrono::microseconds> aKillAfter, KillFrom aFrom,
         std::vector<std::string>& aLines, std::chrono::microseconds* aWorked = nullptr);

// Reaps a child that is not killed and whose reports do not matter.
int Wait(Child& aChild);

// SIGKILLs the child at once and reaps it.
int Kill(Child& aChild);

}  // namespace childtest

#endif  // OV_TESTS_CORE_SRC_CHILDPROCESSTESTSUPPORT_H_
