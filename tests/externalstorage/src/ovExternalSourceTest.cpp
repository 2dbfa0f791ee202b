// External sources over a real store: what Init stores reads back the same
// through the manager, the type filter, a source that cannot be wrapped,
// and a file without sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExternalStorageStore.h"
#include "PeerStoreFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIExternalSource.h"
#include "ovISymetricKey.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace extstoragetest;

// googletest owns the registered object and tears environments down in reverse order of
// registration. Its place below the module environment therefore matters: the store has to be
// released before the runtime ends.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { ReleaseStoreAndNss(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// The two texts differ, so a result that carries the other source's URI shows up in a comparison.
const char kUriA[] = "0123456789abcdef0123456789abcdef01234567";
const char kUriB[] = "89abcdef0123456789abcdef0123456789abcdef";

TEST(ExternalSourceTest, WhatInitStoresIsWhatTheManagerFindsAgain) {
  OpenStoreAndNss();
  nsCOMPtr<ovIResource> file = StoreFile("AAAAAAAAAAAAAAAAAAAAAAAAAAA=", 100);
  ASSERT_TRUE(file);
  // A file without sources is no error: both lookups succeed with an empty list. rv starts as a
  // failure below, so the NS_OK must have been written by Find.
  EXPECT_TRUE(Find(file, "").empty());
  nsresult rv = NS_ERROR_FAILURE;
  EXPECT_TRUE(Find(file, "s3", &rv).empty());
  EXPECT_EQ(rv, NS_OK);

  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->Generate(256, PR_TRUE), NS_OK);
  nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID);
  ASSERT_TRUE(source);
  nsCOMPtr<ovIResource> none;
  // Before Init the two getters differ: GetResource succeeds with null, while GetSymKey fails. The
  // result code of GetResource alone does not tell whether a source is set up.
  EXPECT_EQ(source->GetResource(getter_AddRefs(none)), NS_OK);
  EXPECT_FALSE(none);
  nsCOMPtr<ovISymetricKey> noKey;
  EXPECT_NE(source->GetSymKey(getter_AddRefs(noKey)), NS_OK);
  // Init both fills the object and stores a child under the file, which the lookups and the count
  // at the end rely on.
  ASSERT_EQ(source->Init(file, nsCString("s3"), nsCString(kUriA), key), NS_OK);
  const SourceText made = Text(source);
  EXPECT_EQ(made.mType, "s3");
  EXPECT_EQ(made.mUri, kUriA);
  // Padded Base64 writes 4 characters for every 3 bytes begun: 32 bytes make 11 groups, 44
  // characters, and 16 bytes make 6 groups, 24 characters.
  EXPECT_EQ(made.mKey.size(), 44u);  // 32 bytes
  EXPECT_EQ(made.mIv.size(), 24u);   // 16 bytes

  // Read back from the store, not from the object that made it.
  nsCOMPtr<ovIResource> stored;
  ASSERT_EQ(source->GetResource(getter_AddRefs(stored)), NS_OK);
  ASSERT_TRUE(stored);
  // No hash was passed to Init, so this text must come from the file, which was stored with it.
  nsCString hash;
  ASSERT_EQ(stored->GetProperty(nsCString("Hash"), hash), NS_OK);
  EXPECT_STREQ(hash.get(), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=") << "the content the source was made for";
  // The comparison covers all four texts, so the key and vector must survive storage as well as
  // the type and URI.
  EXPECT_EQ(Find(file, "s3"), std::vector<SourceText>{made});
  EXPECT_EQ(Find(file, ""), std::vector<SourceText>{made});
  EXPECT_EQ(StoredSourceCount(file), 1);
}

TEST(ExternalSourceTest, TheTypeChoosesAndEverySourceIsListedInOrder) {
  OpenStoreAndNss();
  nsCOMPtr<ovIResource> file = StoreFile(nullptr, 10);
  ASSERT_TRUE(file);
  const std::string key = Base64Of(32, 'k'), iv = Base64Of(16, 'v');
  // The storing order matters, because the case with the empty type expects "s3" before "dav".
  // Both share one key and vector, so only type and URI tell them apart.
  ASSERT_TRUE(StoreSource(file, "s3", kUriA, key.c_str(), iv.c_str()));
  ASSERT_TRUE(StoreSource(file, "dav", kUriB, key.c_str(), iv.c_str()));
  const SourceText s3{"s3", kUriA, key, iv}, dav{"dav", kUriB, key, iv};
  struct Case {
    const char* type;
    std::vector<SourceText> found;
  } const cases[] = {
      {"", {s3, dav}},
      {"s3", {s3}},
      {"dav", {dav}},
      {"ftp", {}},
  };
  // The "ftp" case shows that a type no source has gives NS_OK and an empty list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    nsresult rv = NS_ERROR_FAILURE;
    EXPECT_EQ(Find(file, c.type, &rv), c.found);
    EXPECT_EQ(rv, NS_OK);
  }
}

// One unreadable source fails the whole lookup instead of being skipped, and Find also checks that
// no enumerator is handed out then.
TEST(ExternalSourceTest, ASourceWhoseKeyCannotBeReadFailsTheWalk) {
  OpenStoreAndNss();
  const std::string key = Base64Of(32, 'k'), iv = Base64Of(16, 'v');
  struct Case {
    const char* name;
    // Held as std::string because Base64Of returns temporaries, which a plain character pointer in
    // the table would outlive.
    std::string key, iv;
    // The 8-byte vector is valid Base64, 12 characters long, so its row shows that the decoded
    // length matters too.
    nsresult s3, all;  // FindSources("s3"), EnumerateSources
  } const cases[] = {
      {"key not Base64", "not*base64!", iv, NS_ERROR_FAILURE, NS_ERROR_FAILURE},
      {"IV not Base64", key, "%%%%", NS_ERROR_FAILURE, NS_ERROR_FAILURE},
      {"IV of 8 bytes", key, Base64Of(8, 'v'), NS_ERROR_FAILURE, NS_ERROR_FAILURE},
      {"no key at all", "", iv, NS_ERROR_FAILURE, NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case keeps the broken source of one row out of the lookups of the next.
    nsCOMPtr<ovIResource> file = StoreFile(nullptr, 10);
    ASSERT_TRUE(file);
    ASSERT_TRUE(StoreSource(file, "s3", kUriA, c.key.c_str(), c.iv.c_str()));
    nsresult rv = NS_OK;
    EXPECT_TRUE(Find(file, "s3", &rv).empty());
    EXPECT_EQ(rv, c.s3);
    EXPECT_TRUE(Find(file, "", &rv).empty());
    EXPECT_EQ(rv, c.all);
    // A broken source of another type is not read for this one.
    EXPECT_TRUE(Find(file, "dav", &rv).empty());
    EXPECT_EQ(rv, NS_OK);
  }
  // Nothing is kept by a wrap that failed.
  nsCOMPtr<ovIResource> file = StoreFile(nullptr, 10);
  nsCOMPtr<ovIResource> broken = StoreSource(file, "s3", kUriA, "not*base64!", iv.c_str());
  ASSERT_TRUE(broken);
  nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID);
  // After the failure the object answers like a new one: null resource and empty URI, although the
  // broken record did hold kUriA.
  EXPECT_EQ(source->InitFromResource(broken), NS_ERROR_FAILURE);
  nsCOMPtr<ovIResource> kept;
  EXPECT_EQ(source->GetResource(getter_AddRefs(kept)), NS_OK);
  EXPECT_FALSE(kept);
  nsCString uri;
  EXPECT_EQ(source->GetUri(uri), NS_OK);
  EXPECT_TRUE(uri.IsEmpty());
}

}  // namespace
