// The running platform of the file-data tests: the rows they create,
// logging on a temporary directory, an event queue on the main thread.
#include "FileTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "file/src/ovFileStreamOpener.h"
#include "file/src/ovInputFileStreamMultiplexor.h"
#include "file/src/ovMultiplexedStreamOpener.h"
#include "file/src/ovOutputFileStreamMultiplexor.h"
#include "module/ovModuleFactory.h"

namespace filetest {

namespace {

const xmltest::ModuleRow kRows[] = {
    {2, ovAutoLockWrapperConstructor},
    {218, ovModuleConstruct<ovFileStreamOpener, false>},
    {221, ovModuleConstruct<ovInputFileStreamMultiplexor, false>},
    {222, ovModuleConstruct<ovOutputFileStreamMultiplexor, false>},
    {223, ovModuleConstruct<ovMultiplexedStreamOpener, false>},
};

// Static initialisation registers the environment, ahead of RUN_ALL_TESTS as gtest requires. gtest
// owns the object and deletes it; this pointer just lets Logged reach the log and must not be
// deleted.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    })));

}  // namespace

std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  // Without a log the result is empty, the same as when nothing matches.
  if (!gEnvironment->Log()) return {};
  // Flushing first brings lines the logging service may still hold into the log before it is
  // searched.
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gEnvironment->Log(), aModule, aNeedle);
}

}  // namespace filetest
