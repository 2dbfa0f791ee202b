// The hub's offline store on a real SQLite file: what it refuses (above
// 1 MiB as it would be kept, beyond the recipient's cap, a recipient that
// is missing or holds a line break), the one arrival order across a
// user's ids, and the rows kept across a reopening.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "module/ovModuleProxies.h"
#include "module/ovModuleTable.h"
#include "nsComponentManagerUtils.h"
#include "operator/ovOfflineStore.h"
#include "ovIMulticastSender.h"
#include "ovIPropertySetter.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"

namespace {

namespace fs = std::filesystem;

ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      const nsModuleInfo* info = OV_GetModuleInfo();
      ASSERT_NO_FATAL_FAILURE(ovtest::RegisterRows(info->mComponents, info->mCount));
      OV_RegisterModuleProxies();
    })));

// An Offline envelope for aTo (none when empty) around a payload with a
// text of aPad bytes.
nsCOMPtr<ovIXmlPacket> Envelope(const std::string& aTo, size_t aPad, unsigned aSeq = 0) {
  nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  if (!envelope || !setter || NS_FAILED(envelope->Init(nsCString(OV_MULTICAST_NAMESPACE), nsCString("Offline"))) ||
      NS_FAILED(setter->Init(envelope)))
    return nullptr;
  if (!aTo.empty() && NS_FAILED(setter->SetPropertyAsString(nsCString(OV_MULTICAST_TO), nsCString(aTo.c_str()))))
    return nullptr;
  if (NS_FAILED(setter->SetPropertyAsUint32(nsCString("Seq"), aSeq)) ||
      NS_FAILED(setter->SetPropertyAsString(nsCString("Pad"), nsCString(std::string(aPad, 'p').c_str()))))
    return nullptr;
  return envelope;
}

class OfflineStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ov-offline-store-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mDir = dir;
    mStore = new ovOfflineStore();
    ASSERT_EQ(mStore->Open(Path(), 3), NS_OK);
  }
  void TearDown() override {
    mStore = nullptr;
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }
  std::string Path() const { return mDir + "/offline.sqlite"; }
  std::vector<std::string> Seqs(const std::vector<std::string>& aRecipients) {
    std::vector<std::string> seqs;
    for (const auto& row : mStore->Pending(aRecipients)) {
      size_t at = row.second.find("<Seq>");
      seqs.push_back(at == std::string::npos ? "?" : row.second.substr(at + 5, row.second.find('<', at + 5) - at - 5));
    }
    return seqs;
  }

  std::string mDir;
  nsRefPtr<ovOfflineStore> mStore;
};

TEST_F(OfflineStore, RefusesWhatItCannotKeep) {
  const struct {
    const char* name;
    std::string to;
    size_t pad;
    nsresult result;
  } cases[] = {
      {"under 1 MiB", "bob@users.example", 1048576 - 4096, NS_OK},
      {"above 1 MiB as kept", "bob@users.example", 1048576, OV_ERROR_NETWORK_PACKET_TOO_LARGE},
      {"no recipient", "", 10, NS_ERROR_INVALID_ARG},
      {"line break in the recipient", "bob@users.example\r\nX: 1", 10, NS_ERROR_INVALID_ARG},
      {"line feed in the recipient", "bob\n@users.example", 10, NS_ERROR_INVALID_ARG},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIXmlPacket> envelope = Envelope(c.to, c.pad);
    ASSERT_TRUE(envelope) << c.name;
    EXPECT_EQ(mStore->StoreEnvelope(envelope), c.result) << c.name;
  }
  EXPECT_EQ(mStore->Pending({"bob@users.example"}).size(), 1u);
  EXPECT_TRUE(NS_FAILED(mStore->StoreEnvelope(nullptr)));
}

TEST_F(OfflineStore, KeepsOneArrivalOrderAcrossIdsAndCapsEachRecipient) {
  const std::string id = "dana@users.example", unregistered = "ovelandi:4242@unregistered.users.example";
  unsigned seq = 0;
  for (const std::string& to : {unregistered, id, unregistered, id, id})
    ASSERT_EQ(mStore->StoreEnvelope(Envelope(to, 8, ++seq)), NS_OK) << seq;
  // The cap is the recipient's own: the fourth for the id is refused, the
  // unregistered id still has room.
  EXPECT_EQ(mStore->StoreEnvelope(Envelope(id, 8, 99)), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(mStore->StoreEnvelope(Envelope(unregistered, 8, 6)), NS_OK);
  EXPECT_EQ(Seqs({id, unregistered}), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(Seqs({id}), (std::vector<std::string>{"2", "4", "5"}));
  EXPECT_EQ(Seqs({"nobody@users.example"}), std::vector<std::string>{});

  // Reopened, as after a restart of the hub; deleted rows stay deleted.
  const auto rows = mStore->Pending({id});
  mStore->Delete(rows[0].first);
  mStore->Close();
  mStore = new ovOfflineStore();
  ASSERT_EQ(mStore->Open(Path(), 3), NS_OK);
  EXPECT_EQ(Seqs({unregistered, id}), (std::vector<std::string>{"1", "3", "4", "5", "6"}));
  // A kept text parses again as the envelope it was, without an ack header.
  nsCOMPtr<ovIXmlPacket> again = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  const std::string text = mStore->Pending({id})[0].second;
  ASSERT_EQ(again->ParseString(nsCString(text.data(), PRUint32(text.size()))), NS_OK);
  EXPECT_EQ(text.find("AcknowledgeID"), std::string::npos);
}

}  // namespace
