// What the database benchmarks share: the platform with the rows they
// need, a profile that is gone at exit, and the data source and resource
// factory callers have. Called once, on the benchmark's main thread.
#ifndef OV_BENCH_DATABASE_DATABASEBENCHSUPPORT_H_
#define OV_BENCH_DATABASE_DATABASEBENCHSUPPORT_H_

#include <string>

#include "DatabaseTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"

namespace dbbench {

// XPCOM with this thread's event queue, the resource rows, and the rows of
// the date-time value, the background pool and the database service.
void StartPlatform();

// A fresh profile under /tmp (aPrefix-XXXXXX), removed at exit, registered
// as the host's profile with the grammars' application directory.
std::string NewProfile(const char* aPrefix, const dbtest::Grammars& aGrammars);

// The real data source and resource factory over aService, registered
// under their contracts, as callers have them.
struct ResourceStack {
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovIResourceDescManager> manager;
  nsCOMPtr<ovIResourceFactory> factory;
};
ResourceStack MakeResourceStack(ovIDatabaseService* aService);

}  // namespace dbbench

#endif  // OV_BENCH_DATABASE_DATABASEBENCHSUPPORT_H_
