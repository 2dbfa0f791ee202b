// Remote resource queries: alice asks bob (two real hosts, ovhost with the
// session lab module, direct TCP with TLS) for 1,000 Files he shared with
// her, each answered as its own result and imported into her store, beside
// the same import from XML text in this process with no network: 1,000 File
// documents parsed and imported as answered by a contact, over a real store.
// Like-for-like: the same number of Files of the same shape, both past the
// first round (every later round updates what the first stored), and both
// through the same import; the remote side adds bob's query, his XML
// writing, the session's stream and the listener.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "SessionHosts.h"
#include "ShareFuzzWorld.h"
#include "network/session/src/ovResourceDistributionService.h"
#include "nsComponentManagerUtils.h"
#include "ovIResource.h"
#include "ovIXmlDocument.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

constexpr int kFiles = 1000;

std::vector<std::string> Words(const std::string& aLine) {
  std::istringstream in(aLine);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

struct Hosts {
  Hosts() { ready = Start(); }
  bool Start() {
    SessionWorld& world = SessionWorld::Get();
    if (!world.Ready()) return Fail(world.Error());
    const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    if (!alice.Start("alice", aliceProfile)) return Fail(alice.Error());
    if (!bob.Start("bob", bobProfile)) return Fail(bob.Error());
    aliceId = world.UserId("alice");
    bobId = world.UserId("bob");
    if (alice.Ask("prime " + bobId + " " + std::to_string(bob.Port())) != "ok" ||
        bob.Ask("prime " + aliceId + " " + std::to_string(alice.Port())) != "ok")
      return Fail("prime");
    std::vector<std::string> words = Words(bob.Ask("dcontact " + aliceId + " established"));
    if (words.size() != 2 || words[0] != "ok") return Fail("bob's contact");
    if (Words(alice.Ask("dcontact " + bobId + " established")).at(0) != "ok") return Fail("alice's contact");
    if (bob.Ask("dserve 1") != "ok") return Fail("serve");
    if (bob.Ask("dmany " + std::to_string(kFiles) + " " + words[1]) != "ok") return Fail("files");
    return true;
  }
  bool Fail(const std::string& aWhy) {
    error = aWhy;
    return false;
  }
  // One query of every File; the count of results, or -1.
  int Query() {
    if (alice.Ask("dquery " + bobId + " File - 0 - 0") != "ok") return -1;
    std::vector<std::string> words = Words(alice.Ask("dwait 170"));
    return words.size() >= 3 && words[0] == "ok" && words[1] == "00000000" ? std::stoi(words[2]) : -1;
  }
  LabHost alice, bob;
  std::string aliceId, bobId, error;
  bool ready = false;
};

void BM_RemoteQueryImported(benchmark::State& aState) {
  static Hosts* sHosts = new Hosts();
  if (!sHosts->ready) return aState.SkipWithError(sHosts->error.c_str());
  if (sHosts->Query() != kFiles) return aState.SkipWithError("first round");
  for (auto _ : aState) {
    if (sHosts->Query() != kFiles) return aState.SkipWithError("a round lost results");
  }
  aState.SetItemsProcessed(aState.iterations() * kFiles);
}
BENCHMARK(BM_RemoteQueryImported)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalImportFromXml(benchmark::State& aState) {
  static sharefuzz::World* sWorld = new sharefuzz::World();
  // Documents of Files of alice's, as her answer carries them.
  std::vector<std::string> texts;
  for (int i = 0; i < kFiles; ++i) {
    const std::string id = std::string(sharefuzz::kAlice) + ":b:" + std::to_string(i);
    nsCOMPtr<ovIResource> file = sWorld->Make(id.c_str(), "File");
    file->SetProperty(nsCString("Name"), nsCString(("many-" + std::to_string(i) + ".bin").c_str()));
    file->SetProperty(nsCString("OriginalExtension"), nsCString("bin"));
    nsCOMPtr<ovIXmlDocument> xml;
    nsCString text;
    if (NS_FAILED(sWorld->factory->ToXml(file, getter_AddRefs(xml))) || NS_FAILED(xml->ToString(text)))
      return aState.SkipWithError("document");
    texts.push_back(text.get());
  }
  auto Round = [&]() {
    for (const std::string& text : texts) {
      nsCOMPtr<ovIXmlDocument> xml = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
      nsCOMPtr<ovIResource> stored;
      if (!xml || NS_FAILED(xml->ParseString(nsCString(text.c_str()))) ||
          NS_FAILED(ovResourceDistributionService::ImportElement(xml, nsCString(sharefuzz::kAlice),
                                                                getter_AddRefs(stored))))
        return false;
    }
    return true;
  };
  if (!Round()) return aState.SkipWithError("first round");
  for (auto _ : aState) {
    if (!Round()) return aState.SkipWithError("import");
  }
  aState.SetItemsProcessed(aState.iterations() * kFiles);
}
BENCHMARK(BM_LocalImportFromXml)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
