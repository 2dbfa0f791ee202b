// The internal source provider in front of a real torrent context and its
// swarm: the sources the provider is handed become anonymous peers of the
// product's torrent, dialled at once by their common name over the
// network context's default (TLS) connection, and a round of time-outs
// counts as the torrent's answer.
#include <gtest/gtest.h>

#include "ContextTestSupport.h"
#include "ManualTimer.h"
#include "SourceTestDoubles.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTInternalSourceProvider.h"
#include "bittorrent/src/ovBTSwarm.h"
#include "ovIBTPeer.h"

namespace contexttest {
namespace {

using sessiontest::ManualTimer;
using sourcedoubles::SourceServiceDouble;

class InternalSourceContextTest : public ContextTest {
 protected:
  void TearDown() override {
    if (mProvider) mProvider->RemoveTorrent(nullptr);
    for (auto& context : mContexts) {
      context->Close();
      context->InternalClose();
    }
    mContexts.clear();
    ContextTest::TearDown();
  }
  // A product torrent (no tracker) of 1000000 bytes that the context
  // wants whole: a leecher.
  nsRefPtr<ovTorrentContext> MakeLeecher(const std::string& aInfoHash) {
    nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(aInfoHash, 1000000, 262144, {});
    torrent->mTracker.clear();
    mFile = MakeSharedFile(aInfoHash, "", {1000000}, 262144);
    nsresult rv = NS_ERROR_FAILURE;
    nsRefPtr<ovTorrentContext> context = MakeSwarmContext(torrent, &rv);
    EXPECT_EQ(rv, NS_OK);
    if (NS_FAILED(rv)) return nullptr;
    mContexts.push_back(context);
    EXPECT_EQ(context->AddRegionOfInterest(0, 1000000), NS_OK);
    Drain();
    EXPECT_EQ(context->Role(), ovTorrentContext::ROLE_LEECHER);
    return context;
  }
  std::vector<nsRefPtr<ovTorrentContext>> mContexts;
  nsCOMPtr<ovIResource> mFile;
  nsRefPtr<ovBTInternalSourceProvider> mProvider;
};

TEST_F(InternalSourceContextTest, SourcesBecomePeersDialledByName) {
  nsRefPtr<ovTorrentContext> context = MakeLeecher(std::string(20, 's'));
  ASSERT_TRUE(context);
  nsCOMPtr<SourceServiceDouble> sources = new SourceServiceDouble();
  mProvider = new ovBTInternalSourceProvider();
  ASSERT_EQ(mProvider->InitWith(xmltest::MainQueue(), ManualTimer::Instance(), sources), NS_OK);
  ASSERT_EQ(mProvider->AddTorrentContext(context), NS_OK);
  // The provider is the stored File's.
  nsCString fileId;
  mFile->GetId(fileId);
  ASSERT_EQ(sources->mAskedFor, std::vector<std::string>{fileId.get()});
  auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
  const size_t before = mNetwork->Connects().size();

  const struct {
    const char* mSource;
    bool mPlain;  // dialled with the plain-TCP configurator
  } kCases[] = {
      {"bob@users.test", false},
      {"carol@users.test", false},
      // An internet address is the one contact the swarm dials plain: the
      // check below tells the two apart.
      {"10.0.0.9:6881@internet", true},
  };
  size_t seen = before;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mSource);
    ASSERT_EQ(sources->mProviders[0]->Answer(NS_OK, c.mSource), NS_OK);
    Drain();
    nsCOMPtr<ovIBTPeer> peer;
    EXPECT_EQ(swarm->Peers()->GetAnonymousPeer(nsCString(c.mSource), getter_AddRefs(peer)), NS_OK);
    auto connects = mNetwork->Connects();
    ASSERT_EQ(connects.size(), seen + 1);
    EXPECT_EQ(connects.back().mPeer, c.mSource);
    EXPECT_EQ(connects.back().mMechanism, "default");
    EXPECT_EQ(connects.back().mConfigured, c.mPlain);
    seen = connects.size();
    EXPECT_TRUE(sources->mProviders[0]->Pending());
  }
  // The same source again is known already; the provider asks on.
  ASSERT_EQ(sources->mProviders[0]->Answer(NS_OK, "bob@users.test"), NS_OK);
  Drain();
  EXPECT_EQ(mNetwork->Connects().size(), seen);
  EXPECT_TRUE(sources->mProviders[0]->Pending());

  ASSERT_EQ(mProvider->RemoveTorrent(nullptr), NS_OK);
  EXPECT_FALSE(sources->mProviders[0]->Pending());
  EXPECT_EQ(sources->mProviders[0]->mCancels, 1);
}

}  // namespace
}  // namespace contexttest
