/*
 * Prepares the surroundings that database benchmarks run in: a started platform, temporary profile
 * directories and a set of connected resource services. StartPlatform comes first, since it starts
 * XPCOM and registers the components that the other steps look up. NewProfile then creates a
 * directory and registers it as the profile, next to the application path of the grammars.
 * MakeResourceStack is for callers that already have a database service, and ties a data source, a
 * description manager and a factory to it.
 */
#include "DatabaseBenchSupport.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseService.h"
#include "module/ovModuleFactory.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIBasicTypeConverterService.h"
#include "resource/src/ovResourceFactory.h"

namespace dbbench {

void StartPlatform() {
  NS_InitXPCOM2(nullptr, nullptr, nullptr);
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (queues) queues->CreateThreadEventQueue();
  restest::RegisterResourceRows();
  static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor},
                                             {28, ovBackgroundThreadPoolConstructor},
                                             {116, ovModuleConstruct<ovDatabaseService, true>}};
  xmltest::RegisterModuleRows(kRows);
}

std::string NewProfile(const char* aPrefix, const dbtest::Grammars& aGrammars) {
  // Allocated and never freed, so the list still exists when the exit handler walks it; a plain
  // static could already have been destroyed by then.
  static std::vector<std::string>* sProfiles = new std::vector<std::string>();
  static std::once_flag once;
  std::string pattern = std::string("/tmp/") + aPrefix + "-XXXXXX";
  // mkdtemp writes the final name over the six X's in place, so pattern is the real path from here
  // on.
  if (!mkdtemp(pattern.data())) abort();
  sProfiles->push_back(pattern);
  // A profile holds a database of tens of megabytes: gone at exit.
  std::call_once(once, [] {
    // Registered once for all profiles, as the handler goes through the whole list. It captures
    // nothing because atexit takes a plain function pointer.
    atexit([] {
      std::error_code ignored;
      for (const std::string& profile : *sProfiles) std::filesystem::remove_all(profile, ignored);
    });
  });
  NS_RegisterHostDirectories(dbtest::FileFor(pattern), dbtest::FileFor(aGrammars.AppPath()), {});
  return pattern;
}

ResourceStack MakeResourceStack(ovIDatabaseService* aService) {
  ResourceStack stack;
  ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(stack.source));
  // Registered before the manager is fetched, so a lookup of the data source by contract ID from
  // here on finds this one.
  restest::RegisterDouble(OV_DATABASEDATASOURCE_CONTRACTID, stack.source);
  stack.manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
  nsRefPtr<ovResourceFactory> factory = new ovResourceFactory();
  factory->InitWith(converter, stack.manager, stack.source, aService);
  stack.factory = factory;
  // The factory is registered only after InitWith, so nobody can look it up before it has its
  // parts.
  restest::RegisterDouble(OV_RESOURCEFACTORY_CONTRACTID, stack.factory);
  return stack;
}

}  // namespace dbbench
