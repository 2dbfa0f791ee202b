#include <stdlib.h>

#include <filesystem>
#include <map>

#include "FileTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "file/src/ovDataValidity.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsMemory.h"

NS_GENERIC_FACTORY_CONSTRUCTOR(ovDataValidity)

namespace filetest {

namespace {

const xmltest::ModuleRow kRows[] = {{2, ovAutoLockWrapperConstructor}, {214, ovDataValidityConstructor}};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterXmlRows(), NS_OK);
      ASSERT_EQ(xmltest::RegisterModuleRows(kRows, std::size(kRows)), NS_OK);
    }));

}  // namespace

nsCOMPtr<ovIDataValidity> NewValidity() {
  nsresult rv;
  nsCOMPtr<ovIDataValidity> validity = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return validity;
}

std::vector<std::pair<PRUint64, PRUint32>> Runs(ovIDataValidity* aValidity) {
  PRUint64 length = 0;
  if (NS_FAILED(aValidity->GetLength(&length))) return {};
  std::map<PRUint64, PRUint32> starts;
  for (PRUint32 state = 1; state <= 5; ++state) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    EXPECT_EQ(aValidity->GetRanges(0, length, state, &offsets, &lengths, &count), NS_OK);
    for (PRUint32 i = 0; i < count; ++i) starts[offsets[i]] = state;
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
  }
  std::vector<std::pair<PRUint64, PRUint32>> runs(starts.begin(), starts.end());
  runs.emplace_back(length, ovIDataValidity::STATE_END);
  return runs;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-file-XXXXXX").string();
  if (char* made = mkdtemp(pattern.data())) mPath = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!mPath.empty()) std::filesystem::remove_all(mPath, ec);
}

}  // namespace filetest
