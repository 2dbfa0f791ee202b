// The database file importer in this process, as the import benchmarks
// take it: the file adapters' world of the tests (one resource database in
// a temporary profile, the data transfer's services as doubles) and a
// folder imported through the real factory, file adapters and caches.
// Used from the benchmark's main thread only.
#ifndef OV_BENCH_FILE_FILEIMPORTBENCHSUPPORT_H_
#define OV_BENCH_FILE_FILEIMPORTBENCHSUPPORT_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIResource.h"

namespace importbench {

// Starts the runtime once (later calls only tell whether it is up); the
// hosts' default log severity.
bool Up();
// The resource database's file.
const std::string& DatabasePath();
// Removes the world's folders and stops the runtime.
void Down();
// Imports aPath, running the main queue's events as they come; every
// resource the importer reported (the lists and the files), the
// importer's result.
nsresult ImportFolder(const std::string& aPath, std::vector<nsCOMPtr<ovIResource>>& aItems);

}  // namespace importbench

#endif  // OV_BENCH_FILE_FILEIMPORTBENCHSUPPORT_H_
