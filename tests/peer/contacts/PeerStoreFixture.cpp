#include "PeerStoreFixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovModuleTestSupport.h"
#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "resource/src/ovResourceQuery.h"

namespace peertest {

namespace {

// Stays true after Release, so a released store is not opened again in the same process.
bool sOpen = false;
nsCOMPtr<restest::FakeCredentials> sCredentials;
nsCOMPtr<ovIResourceFactory> sFactory;
nsCOMPtr<ovIDatabaseService> sDatabase;
nsCOMPtr<ovIDatabaseDataSource> sSource;

// The failed checks logged so far, for a failure's message.
std::string ErrorLines() {
  // A last line without a newline still counts: for "a\nb @ERROR", 10 characters long, the second
  // search finds nothing, end becomes 10, the line is kept, and start becomes 11, which ends the
  // loop.
  std::string text = ovtest::ModuleEnvironment::Runtime().LogText(), lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find("@ERROR") != std::string::npos) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

}  // namespace

void PeerStore::Open() {
  if (sOpen) return;
  // Set before the work, so set-up is tried once even if a check below fails. A failed ASSERT
  // returns from this function only; the calling test goes on.
  sOpen = true;
  const std::string schemas = ovtest::ModuleEnvironment::Runtime().Root() + "/app/ovelandi/schemas";
  std::filesystem::create_directories(schemas);
  // Without overwrite_existing, copy_file would throw on a schema that an earlier run left in the
  // directory.
  for (const auto& entry : std::filesystem::directory_iterator(OV_APP_SCHEMA_DIR))
    std::filesystem::copy_file(entry.path(), schemas + "/" + entry.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  // The user's certificate names its Peer: ids of the global form.
  sCredentials = new restest::FakeCredentials();
  sCredentials->mAltName = "ovelandi:77";
  sCredentials->mUserId = OV_TEST_USER_ID;
  ASSERT_EQ(restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(sCredentials)),
            NS_OK);
  nsresult rv;
  sFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  sDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  // An observer hears only what is sent after it registers, so the database service is created
  // before this notification and the data source is fetched after it.
  ASSERT_EQ(observers->NotifyObservers(nullptr, "profile-do-change", nullptr), NS_OK);
  sSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
}

void PeerStore::Release() {
  sSource = nullptr;
  sDatabase = nullptr;
  sFactory = nullptr;
}

void PeerStore::SetUserCertificate(const char* aNickname, const char* aUserName, const char* aDomain,
                                   const char* aAltName) {
  ASSERT_TRUE(sCredentials);
  sCredentials->mNickname = aNickname;
  sCredentials->mUserName = aUserName;
  sCredentials->mDomain = aDomain;
  sCredentials->mAltName = aAltName;
}

// These three lend the pointer that the static holds: callers must not release it, and get null
// before Open and after Release.
ovIResourceFactory* PeerStore::Factory() { return sFactory; }
ovIDatabaseService* PeerStore::Database() { return sDatabase; }
ovIDatabaseDataSource* PeerStore::Source() { return sSource; }

nsCOMPtr<ovIResource> PeerStore::Make(const char* aType) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = sFactory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString(aType), getter_AddRefs(resource));
  // The log is flushed first so that ErrorLines, which runs only if the check below fails, can
  // find the reason. The caller then gets null.
  if (NS_FAILED(rv)) ovtest::ModuleRuntime::FlushLog();
  EXPECT_EQ(rv, NS_OK) << aType << "\n" << ErrorLines();
  return resource;
}

// Failed property or store calls are recorded as test failures but do not stop the function, so a
// returned Peer is not proof that it was stored.
nsCOMPtr<ovIResource> PeerStore::StorePeer(const char* aCommonName, const char* aName, const char* aEmail) {
  nsCOMPtr<ovIResource> peer = Make("Peer");
  if (!peer) return peer;
  EXPECT_EQ(peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName)), NS_OK);
  EXPECT_EQ(peer->SetProperty(nsCString("Email"), nsCString(aEmail)), NS_OK);
  EXPECT_EQ(peer->SetProperty(nsCString("Name"), nsCString(*aName ? aName : aEmail)), NS_OK);
  EXPECT_EQ(sSource->Persist(peer), NS_OK);
  return peer;
}

nsCOMPtr<ovIResource> PeerStore::StoreGroup(const char* aName) {
  nsCOMPtr<ovIResource> group = Make("PeerList");
  if (!group) return group;
  EXPECT_EQ(group->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
  EXPECT_EQ(sSource->Persist(group), NS_OK);
  return group;
}

namespace {

// Gives null when the query cannot be built or run, which is why both callers test the enumerator
// before using it.
nsCOMPtr<nsISimpleEnumerator> All(const char* aType) {
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  nsCOMPtr<nsISimpleEnumerator> all;
  EXPECT_EQ(OV_NewResourceQueryOfType(manager, nsCString(aType), getter_AddRefs(query), getter_AddRefs(root)), NS_OK);
  if (query) {
    EXPECT_EQ(sDatabase->ExecuteQuery(query, getter_AddRefs(all)), NS_OK);
  }
  return all;
}

}  // namespace

void PeerStore::Clear(const char* aType) {
  nsCOMPtr<nsISimpleEnumerator> all = All(aType);
  PRBool more = PR_FALSE;
  while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    // Each resource is removed while the enumeration is still open; an element that is not an
    // ovIResource is passed over.
    nsCOMPtr<nsISupports> next;
    all->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (resource) {
      EXPECT_EQ(sSource->Unpersist(resource), NS_OK);
    }
  }
}

int PeerStore::Count(const char* aType) {
  int count = 0;
  nsCOMPtr<nsISimpleEnumerator> all = All(aType);
  PRBool more = PR_FALSE;
  while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // The element itself is not needed, but fetching it moves the enumeration on; without this the
    // loop would not end. A failed query gives 0, like an empty store.
    all->GetNext(getter_AddRefs(next));
    ++count;
  }
  return count;
}

}  // namespace peertest
