// Shared by the resource tests: the rows the resource model needs beside
// the RELAX NG rows, and a temporary application directory holding the
// build's grammar set (plus extension directories a case fills), made the
// host's directories before a fresh description manager loads them.
#ifndef OV_TESTS_RESOURCE_SRC_RESOURCETESTSUPPORT_H_
#define OV_TESTS_RESOURCE_SRC_RESOURCETESTSUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"

namespace restest {

// The RELAX NG rows and row 104; idempotent.
nsresult RegisterResourceRows();

// An application directory with the build's grammars in ovelandi/schemas
// (unless aWithGrammars is false) and aExtensions extension roots.
class Directories {
 public:
  explicit Directories(size_t aExtensions = 0, bool aWithGrammars = true);
  // The schema directory of the application (0) or of extension i + 1.
  std::string Schemas(size_t aRoot) const;
  void Write(size_t aRoot, const std::string& aName, const std::string& aText) const;
  // Registers the directories and makes a new manager (its Init's result).
  nsresult NewManager(nsCOMPtr<ovIResourceDescManager>& aManager) const;
  std::string AppPath() const { return mApp.Path(); }

 private:
  corevalues::TempDir mApp;
  std::vector<std::unique_ptr<corevalues::TempDir>> mExtensions;
};

// The description's UTF-8 facts, "" for a null description.
std::string TypeNameOf(ovIResourceDesc* aDesc);
nsCOMPtr<ovIResourceDesc> Desc(ovIResourceDescManager* aManager, const std::string& aName);

// A grammar of the resource namespace with the description prefix d and
// the extensions prefix e declared around aBody.
std::string ResourceGrammar(const std::string& aBody);

}  // namespace restest

#endif  // OV_TESTS_RESOURCE_SRC_RESOURCETESTSUPPORT_H_
