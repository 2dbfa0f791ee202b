// When the console's --share starts: once every --with recipient is an
// established contact or, named by an address outside the users' domain,
// a contact known only by that address; otherwise it keeps waiting. The
// share's status line tells whether it started.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/console/ovConsoleShare.h"
#include "nsCommandLineUtils.h"
#include "nsICommandLine.h"
#include "ovDeploymentSettings.h"
#include "ovModuleTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Ids no store holds: a share that starts fails at once to find them and
// reaches no engine.
const std::string kDora = "dora@" OV_USERS_DOMAIN;
const std::string kMailed = "ovelandi:77@" OV_UNREGISTERED_USERS_DOMAIN;

TEST(ConsoleShare, SharesOnceEveryRecipientIsAnEstablishedOrAMailedContact) {
  const fs::path folder = fs::path(ovtest::ModuleEnvironment::Runtime().Profile()) / "Holiday";
  fs::create_directories(folder);
  using Contacts = std::map<std::string, ovConsoleShare::Contact>;
  struct Case {
    const char* name;
    std::vector<std::string> with;
    Contacts contacts;
    bool shares;
  } const cases[] = {
      {"an established contact", {"dora"}, {{kDora, {"Dora", "established"}}}, true},
      {"a contact still asked", {"dora"}, {{kDora, {"Dora", "requested"}}}, false},
      {"no such contact", {"dora"}, {}, false},
      {"an address known by e-mail only", {"carol@mail.test"}, {{kMailed, {"carol@mail.test", "invited"}}}, true},
      {"an address nobody is named by", {"carol@mail.test"}, {{kMailed, {"erin@mail.test", "invited"}}}, false},
      // A user of ours is found by id only, never by a contact's name.
      {"a user's address as a name", {"frank@" OV_USERS_DOMAIN}, {{kMailed, {"frank@" OV_USERS_DOMAIN, "invited"}}},
       false},
      {"both kinds",
       {"dora", "carol@mail.test"},
       {{kDora, {"Dora", "established"}}, {kMailed, {"carol@mail.test", "invited"}}},
       true},
      {"one of two missing", {"dora", "carol@mail.test"}, {{kDora, {"Dora", "established"}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--share", folder.string(), "--with"};
    args.insert(args.end(), c.with.begin(), c.with.end());
    nsCOMPtr<nsICommandLine> line;
    ASSERT_EQ(NS_NewCommandLine(args, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(line)), NS_OK);
    nsRefPtr<ovConsoleShare> share = new ovConsoleShare(nullptr);
    ASSERT_EQ(share->HandleCommandLine(line), NS_OK);
    ASSERT_TRUE(share->StatusLines().empty());
    share->OnContacts(c.contacts);
    EXPECT_EQ(share->StatusLines().size(), c.shares ? 1u : 0u);
  }
}

}  // namespace
