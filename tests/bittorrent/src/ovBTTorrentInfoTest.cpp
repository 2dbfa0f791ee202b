// The TorrentInfo property set read off resources: the torrent state a
// resource is in, and the limits a peer's TorrentInfo must meet before
// the engine builds on it. The resources are doubles holding their
// properties and children in memory, with binary values in real binary
// storage.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "RefusingResource.h"
#include "bittorrent/src/ovBTTorrentInfo.h"
#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIOutputStream.h"
#include "ovBTErrors.h"
#include "ovIBinaryStorage.h"
#include "ovIResourceDesc.h"

namespace {

// Builds small resource trees in memory and runs the torrent state lookup and the description
// check over them. The double answers reads from public containers that a test fills, erases or
// spoils directly, so an edit shows at the next read. FileInfo and GoodInfo assemble a description
// that passes. The refusal cases then each start from a new one, change it in one place and expect
// the same error, so a failure points at the limit named in the case.
class HeldResource final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    auto found = mText.find(Key(aName));
    // An absent text property reads as an empty string with NS_OK, so an erased TrackerURL and an
    // empty one look the same to the code under test.
    aResult.Assign(found == mText.end() ? "" : found->second.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetInt64Property(const nsACString& aName, PRInt64* aResult) override {
    auto found = mInt64.find(Key(aName));
    if (found == mInt64.end()) return NS_ERROR_FAILURE;  // no text to convert
    *aResult = found->second;
    return NS_OK;
  }
  NS_IMETHOD GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) override {
    nsresult rv;
    nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    auto found = mBinary.find(Key(aName));
    // An absent or empty value is no error here: the caller gets a storage with nothing written to
    // it. The "no info hash" case therefore reaches Check as zero bytes, not as a failed read.
    if (found != mBinary.end() && !found->second.empty()) {
      nsCOMPtr<nsIOutputStream> out;
      storage->GetOutputStream(0, getter_AddRefs(out));
      PRUint32 written = 0;
      out->Write(found->second.data(), PRUint32(found->second.size()), &written);
      out->Close();
    }
    *aResult = storage.forget().take();
    return NS_OK;
  }
  NS_IMETHOD GetChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) override {
    *aResult = nullptr;
    // Children exist in this one namespace only. When several share a name the first one added is
    // returned, with a reference added for the caller by CopyTo.
    if (Key(aNamespace) != OV_RESOURCE_NS) return NS_ERROR_NOT_AVAILABLE;
    for (auto& [name, child] : mChildren)
      if (name == Key(aName)) return child.CopyTo(aResult);
    return NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD GetChildren(const nsACString& aNamespace, const nsACString& aName,
                         nsISimpleEnumerator** aResult) override {
    // No match gives an empty enumeration and not a failure, which is how the "no files" case
    // appears to Check.
    std::vector<nsCOMPtr<nsISupports>> found;
    if (Key(aNamespace) == OV_RESOURCE_NS)
      for (auto& [name, child] : mChildren)
        if (name == Key(aName)) found.emplace_back(child.get());
    return NS_NewArrayEnumerator(aResult, std::move(found));
  }

  std::map<std::string, std::string> mText;
  std::map<std::string, PRInt64> mInt64;
  std::map<std::string, std::string> mBinary;
  // A vector and not a map, because two children may carry the same name and the cases reach them
  // by position, as in mChildren[0] for the 30000-byte file.
  std::vector<std::pair<std::string, nsCOMPtr<ovIResource>>> mChildren;

 private:
  ~HeldResource() = default;
  static std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }
};
NS_IMPL_ISUPPORTS(HeldResource, ovIResource)

nsRefPtr<HeldResource> FileInfo(PRInt64 aSize, const std::string& aInfix) {
  nsRefPtr<HeldResource> file = new HeldResource();
  file->mInt64["FileSize"] = aSize;
  if (!aInfix.empty()) file->mText["PathInfix"] = aInfix;
  file->mBinary["FileHash"] = std::string(20, 'f');
  return file;
}

// A TorrentInfo of two files in album/cd1 and album, chunks of 16384.
nsRefPtr<HeldResource> GoodInfo() {
  nsRefPtr<HeldResource> info = new HeldResource();
  info->mInt64["ChunkSize"] = 16384;
  info->mBinary["InfoHash"] = std::string(20, 'i');
  // The two files make 40000 bytes. Two chunks of 16384 cover 32768 and the last 7232 bytes need a
  // third, hence three hashes of 20 bytes.
  info->mBinary["ChunkHashes"] = std::string(20 * 3, 'c');
  info->mText["TrackerURL"] = "http://tracker.test/announce";
  info->mChildren.emplace_back("TorrentFileInfo", FileInfo(30000, "album/cd1").get());
  info->mChildren.emplace_back("TorrentFileInfo", FileInfo(10000, "album").get());
  return info;
}

PRUint32 StateOf(ovIResource* aFile) {
  // Starts at a value that is no state, so a call that returns NS_OK without writing its result
  // fails the comparison.
  PRUint32 state = 99;
  EXPECT_EQ(ovBTTorrentInfo::GetTorrentState(aFile, &state), NS_OK);
  return state;
}

TEST(BTTorrentInfo, StateFollowsTheChildAndItsTracker) {
  nsRefPtr<HeldResource> file = new HeldResource();
  EXPECT_EQ(StateOf(file), 0u);
  nsRefPtr<HeldResource> info = GoodInfo();
  // The child is held by pointer, so the later edits made through info are seen when file is asked
  // again.
  file->mChildren.emplace_back("TorrentInfo", info.get());
  EXPECT_EQ(StateOf(file), 2u);
  info->mText["TrackerURL"] = "";
  EXPECT_EQ(StateOf(file), 1u);
  info->mText.erase("TrackerURL");
  EXPECT_EQ(StateOf(file), 1u);
  EXPECT_EQ(ovBTTorrentInfo::GetTorrentState(nullptr, nullptr), NS_ERROR_INVALID_ARG);
}

TEST(BTTorrentInfo, ACompleteDescriptionPassesAndEveryBrokenLimitIsRefused) {
  EXPECT_EQ(ovBTTorrentInfo::Check(GoodInfo()), NS_OK);
  struct Case {
    const char* what;
    void (*spoil)(HeldResource*);
  };
  // Each entry breaks one limit. 2^32 + 16384 has 16384 in its low 32 bits, so it would pass if
  // the size were cut to 32 bits before being checked.
  const Case cases[] = {
      {"chunk size 0", [](HeldResource* r) { r->mInt64["ChunkSize"] = 0; }},
      {"chunk size 2^32 + 16384", [](HeldResource* r) { r->mInt64["ChunkSize"] = (1ll << 32) + 16384; }},
      {"chunk size 128 MiB", [](HeldResource* r) { r->mInt64["ChunkSize"] = 128ll << 20; }},
      {"no chunk size", [](HeldResource* r) { r->mInt64.erase("ChunkSize"); }},
      {"hashes 20N + 1", [](HeldResource* r) { r->mBinary["ChunkHashes"] += "x"; }},
      {"hashes 20N - 1", [](HeldResource* r) { r->mBinary["ChunkHashes"].pop_back(); }},
      {"no info hash", [](HeldResource* r) { r->mBinary.erase("InfoHash"); }},
      {"short info hash", [](HeldResource* r) { r->mBinary["InfoHash"] = "abc"; }},
      {"no files", [](HeldResource* r) { r->mChildren.clear(); }},
      {"negative size", [](HeldResource* r) { r->mChildren[1].second = FileInfo(-1, "album").get(); }},
      {"\"..\" in the infix", [](HeldResource* r) { r->mChildren[0].second = FileInfo(30000, "album/..").get(); }},
      {"empty component", [](HeldResource* r) { r->mChildren[0].second = FileInfo(30000, "album//cd1").get(); }},
      {"backslash", [](HeldResource* r) { r->mChildren[0].second = FileInfo(30000, "album\\cd1").get(); }},
      {"one-byte chunks over 1 GiB",
       [](HeldResource* r) {
         // The files now total 2^30 + 10000 bytes, which in one-byte chunks would be 1073751824
         // chunks.
         r->mInt64["ChunkSize"] = 1;
         r->mChildren[0].second = FileInfo(1ll << 30, "album").get();
       }},
  };
  for (const Case& c : cases) {
    // A new description for each case keeps one case's damage out of the next.
    nsRefPtr<HeldResource> info = GoodInfo();
    c.spoil(info);
    EXPECT_EQ(ovBTTorrentInfo::Check(info), OV_ERROR_BT_BAD_DATA) << c.what;
  }
  // A single file has no infix.
  nsRefPtr<HeldResource> single = GoodInfo();
  // The single file has the same 40000 bytes as the two it replaces, so the three chunk hashes
  // still fit.
  single->mChildren.clear();
  single->mChildren.emplace_back("TorrentFileInfo", FileInfo(40000, "").get());
  EXPECT_EQ(ovBTTorrentInfo::Check(single), NS_OK);
}

}  // namespace
