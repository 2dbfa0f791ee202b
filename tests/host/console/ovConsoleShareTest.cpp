// When the console's --share starts: once every --with recipient is an
// established contact or, named by an address outside the users' domain,
// a contact known only by that address; otherwise it keeps waiting. The
// share's status line tells whether it started. A received share is told
// once every item of it is stored, under the names it arrived with.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/console/ovConsoleShare.h"
#include "nsCommandLineUtils.h"
#include "nsICommandLine.h"
#include "ovDeploymentSettings.h"
#include "PeerStoreFixture.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovModuleTestSupport.h"
#include "ovIResourceDesc.h"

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

// The receiver makes a shared File's object before it reads the packet's
// values into it: a walk of the share in between found the File without
// its name and told (and saved) the share under an empty one.
TEST(ConsoleShare, AReceivedShareWaitsForItsItemsToBeStored) {
  peertest::PeerStore::Open();
  ovIDatabaseDataSource* source = peertest::PeerStore::Source();
  const fs::path got = fs::path(ovtest::ModuleEnvironment::Runtime().Profile()) / "got";
  nsCOMPtr<ovIResource> stored = peertest::PeerStore::Make("File");
  ASSERT_EQ(stored->SetProperty(nsCString("Name"), nsCString("clip")), NS_OK);
  ASSERT_EQ(stored->SetProperty(nsCString("OriginalExtension"), nsCString("bin")), NS_OK);
  ASSERT_EQ(stored->SetInt64Property(nsCString("Size"), 5000), NS_OK);
  ASSERT_EQ(source->Persist(stored), NS_OK);
  nsCOMPtr<ovIResource> arriving = peertest::PeerStore::Make("File");
  nsCOMPtr<ovIResource> message = peertest::PeerStore::Make("Message");
  ASSERT_EQ(source->Persist(message), NS_OK);
  nsCOMPtr<ovIResource> attachments;
  ASSERT_EQ(message->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
            NS_OK);
  for (ovIResource* file : {stored.get(), arriving.get()}) {
    nsCString id;
    ASSERT_EQ(file->GetId(id), NS_OK);
    ASSERT_EQ(source->AddValue(attachments, nsCString("Item"), id), NS_OK);
  }
  nsCOMPtr<nsICommandLine> line;
  ASSERT_EQ(NS_NewCommandLine({"--download-to", got.string()}, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH,
                              getter_AddRefs(line)),
            NS_OK);
  nsRefPtr<ovConsoleShare> share = new ovConsoleShare(nullptr);
  ASSERT_EQ(share->HandleCommandLine(line), NS_OK);
  const nsCString kSender("ovelandi:21");
  ASSERT_EQ(share->OnResourceReceived(message, kSender), NS_OK);
  EXPECT_TRUE(share->StatusLines().empty());
  ASSERT_EQ(arriving->SetProperty(nsCString("Name"), nsCString("README")), NS_OK);
  ASSERT_EQ(arriving->SetInt64Property(nsCString("Size"), 13), NS_OK);
  ASSERT_EQ(source->Persist(arriving), NS_OK);
  ASSERT_EQ(share->OnResourceReceived(message, kSender), NS_OK);
  const std::vector<std::string> lines = share->StatusLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].rfind(' ')), "received clip.bin,_README ovelandi:21 2 5013");
  share->Stop();
}

}  // namespace
