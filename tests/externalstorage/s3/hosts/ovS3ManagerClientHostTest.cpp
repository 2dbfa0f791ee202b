// The S3 manager client in a real host beside the operator's stand-in
// (./ov operator): a signed-up alice, once bound to the hub, asks the hub's
// external-storage manager over a real session for an upload token of a
// new file and then for a download token of the same object. The manager
// grants the upload (the object is nobody's yet) and refuses the download
// (nothing is uploaded); the file's source is in alice's store.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ShareHostSupport.h"

namespace {

const char kHash[] = "q83vEjRWeJCrze8SNFZ4kKvN7xI=";

TEST(S3ManagerClientHost, TheStandInsManagerGrantsAnUploadAndRefusesTheDownloadOfAnObjectNotThereYet) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice"}), "");
  std::string uri;
  {
    ovtest::ConsoleHost alice(world.Extension());
    ASSERT_TRUE(alice.Start(
        world.Profile("alice", {std::string("user_pref(\"ovelandi.test.s3probe.hash\", \"") + kHash + "\");"}), {},
        {OV_S3_TOKEN_PROBE_MODULE}));
    const std::vector<std::string> lines = alice.ReadUntilStart("s3 download: ");
    const std::regex granted(R"(s3 upload: 00000000 http://127\.0\.0\.1:4568/ovelandi/([0-9a-f]{40}))");
    for (const std::string& line : lines) {
      std::smatch match;
      if (std::regex_match(line, match, granted)) uri = match[1];
    }
    ASSERT_FALSE(uri.empty()) << alice.Trace() << "\nEXTERNAL STORAGE\n" << ovtest::ModuleLines(alice.Log(), "extstorage");
    // 0x06710003: not granted, the object is not uploaded.
    EXPECT_TRUE(ovtest::Has(lines, "s3 download: 06710003")) << alice.Trace();
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  }
  const std::string db = world.Profile("alice") + "/ovelandi/resources.db";
  EXPECT_EQ(ovtest::Query(db, "SELECT Type, Uri, length(SymKey), length(InitialVector), Hash FROM _ExternalSource"),
            (std::vector<std::vector<std::string>>{{"s3", uri, "44", "24", kHash}}));
}

}  // namespace
