/*
 * Sets up the platform for tests of validity, stream and media components, and offers helpers to
 * read the log, inspect a validity map and work in a throwaway folder. The global environment
 * registers logging first, then the XML rows, then the table of this program. Logged depends on
 * that environment, and NewValidity finds its class through the registered rows.
 */
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "FileTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "file/src/ovAudio.h"
#include "file/src/ovDataValidity.h"
#include "file/src/ovFileStreamOpener.h"
#include "file/src/ovImage.h"
#include "file/src/ovInputFileStreamMultiplexor.h"
#include "file/src/ovMultiplexedStreamOpener.h"
#include "file/src/ovOutputFileStreamMultiplexor.h"
#include "file/src/ovVideo.h"
#include "module/ovModuleFactory.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsMemory.h"

// Defines the ovDataValidityConstructor that the table below names.
NS_GENERIC_FACTORY_CONSTRUCTOR(ovDataValidity)

namespace filetest {

namespace {

const xmltest::ModuleRow kRows[] = {
    {2, ovAutoLockWrapperConstructor},
    {214, ovDataValidityConstructor},
    {218, ovModuleConstruct<ovFileStreamOpener, false>},
    {221, ovModuleConstruct<ovInputFileStreamMultiplexor, false>},
    {222, ovModuleConstruct<ovOutputFileStreamMultiplexor, false>},
    {223, ovModuleConstruct<ovMultiplexedStreamOpener, false>},
    {211, ovModuleConstruct<ovAudio, false>},
    {219, ovModuleConstruct<ovImage, false>},
    {224, ovModuleConstruct<ovVideo, false>},
};

ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterXmlRows(), NS_OK);
      ASSERT_EQ(xmltest::RegisterModuleRows(kRows, std::size(kRows)), NS_OK);
    })));

}  // namespace

std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  if (!gEnvironment->Log()) return {};
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gEnvironment->Log(), aModule, aNeedle);
}

nsCOMPtr<ovIDataValidity> NewValidity() {
  nsresult rv;
  nsCOMPtr<ovIDataValidity> validity = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return validity;
}

// Asks for the ranges of each state from 1 to 5 and lets the map sort their starts by offset.
// Lengths can be dropped because a run ends where the next begins. For a length of 100 with state
// 1 from 0 and state 3 from 40, the result is (0, 1), (40, 3), (100, STATE_END).
std::vector<std::pair<PRUint64, PRUint32>> Runs(ovIDataValidity* aValidity) {
  PRUint64 length = 0;
  if (NS_FAILED(aValidity->GetLength(&length))) return {};
  std::map<PRUint64, PRUint32> starts;
  for (PRUint32 state = 1; state <= 5; ++state) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    EXPECT_EQ(aValidity->GetRanges(0, length, state, &offsets, &lengths, &count), NS_OK);
    for (PRUint32 i = 0; i < count; ++i) starts[offsets[i]] = state;
    // GetRanges hands both arrays over to the caller, so the unused lengths are freed as well.
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
  }
  std::vector<std::pair<PRUint64, PRUint32>> runs(starts.begin(), starts.end());
  runs.emplace_back(length, ovIDataValidity::STATE_END);
  return runs;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-file-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, hence the non-const string. On failure mPath
  // stays empty and the destructor removes nothing.
  if (char* made = mkdtemp(pattern.data())) mPath = made;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  if (!mPath.empty()) std::filesystem::remove_all(mPath, ec);
}

}  // namespace filetest
