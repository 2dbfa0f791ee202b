// .torrent metainfo: files made by mktorrent, transmission-create and
// python3-libtorrent, and by hand, read the way libtorrent and
// transmission-show read them; and hostile files refused before anything
// is made of what they claim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BTTestSupport.h"
#include "SecurityTestSupport.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "nsCOMPtr.h"
#include "ovBTErrors.h"
#include "ovIBTBinaryData.h"

namespace {

namespace fs = std::filesystem;

// Bencoding by hand, keys in the order given.
std::string S(const std::string& aText) { return std::to_string(aText.size()) + ":" + aText; }
// Decimal text between "i" and "e", so I(-3) gives "i-3e". This helper can't write a leading zero,
// which is why the malformed case spells out "i010e" by hand.
std::string I(long long aValue) { return "i" + std::to_string(aValue) + "e"; }
// Items must already be bencoded, because they are joined as they stand. An empty vector gives
// "le", the empty list some refused files use.
std::string L(const std::vector<std::string>& aItems) {
  std::string out = "l";
  for (const auto& item : aItems) out += item;
  return out + "e";
}
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Only the key is encoded here; the value must already be bencoded. D({{"a", I(1)}}) gives
// "d1:ai1ee". Pairs are kept in a vector because a map would sort them and drop the repeated keys
// some cases depend on.
std::string D(const Pairs& aPairs) {
  std::string out = "d";
  for (const auto& [key, value] : aPairs) out += S(key) + value;
  return out + "e";
}
// Filler of 20 bytes per piece: Hashes(3) is "60:" followed by 60 equal bytes. The tests using it
// check the length of "pieces", not file data against the hashes.
std::string Hashes(size_t aPieces) { return S(std::string(20 * aPieces, '\x5A')); }
// aInfo goes in byte for byte, so a caller can pass a dictionary with odd order, repeated keys or
// wrong types and have exactly those bytes stored.
std::string Torrent(const std::string& aInfo) { return D({{"announce", S("http://tracker.test/announce")}, {"info", aInfo}}); }

// The defaulted comparison lets EXPECT_EQ compare whole vectors of files, so the order of files
// counts as well as sizes and paths.
struct FileFact {
  long long size;
  std::string path;
  bool operator==(const FileFact&) const = default;
};

// The common form that Ours and Libtorrent both fill, so ExpectSameAs can compare them field by
// field. The -1 defaults mark a number nobody reported, which can't be mistaken for a real size.
struct Facts {
  std::string name;
  long long pieceLength = -1;
  long long totalSize = -1;
  std::string infoHash;  // lower-case hex
  std::vector<FileFact> files;
};

// Records the walk made by EnumerateFiles and checks its order as it goes. It is reference counted
// with a private destructor, so it must be created with new and held in an nsRefPtr.
class Collector final : public ovITorrentFileCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnFile(PRUint32 aIndex, PRUint32 aCount, PRInt64 aOffset, PRInt64 aLength, const nsACString& aDirectory,
                    const nsACString& aFileName) override {
    // The index must equal the number of files already received, so a skipped, repeated or
    // reordered file fails here.
    EXPECT_EQ(aIndex, mFiles.size());
    // Files lie end to end: each offset is the sum of the lengths before it. After a first file of
    // 20000 bytes the second must report 20000.
    EXPECT_EQ(aOffset, mOffset);
    mCount = aCount;
    mOffset += aLength;
    // Built from pointer and length, since an nsACString need not end in NUL and a NUL inside it
    // would otherwise cut the text short.
    std::string directory(aDirectory.BeginReading(), aDirectory.Length());
    std::string name(aFileName.BeginReading(), aFileName.Length());
    // A single-file torrent gives an empty directory, so its name stands alone, as in "tiny", with
    // no leading slash. Otherwise the two are joined, as in "folder/c".
    mFiles.push_back({aLength, directory.empty() ? name : directory + "/" + name});
    return NS_OK;
  }
  std::vector<FileFact> mFiles;
  PRInt64 mOffset = 0;
  PRUint32 mCount = 0;

 private:
  ~Collector() = default;
};
NS_IMPL_ISUPPORTS(Collector, ovITorrentFileCallback)

std::string Lower(std::string aText) {
  // The cast matters: tolower on a negative char is undefined, and char may be signed.
  for (char& c : aText) c = char(tolower(static_cast<unsigned char>(c)));
  return aText;
}

// Puts a new object in aTorrent on each call, because one that has loaded refuses a second Init.
// The object is handed back even when Init fails, so callers can check what a refused torrent
// still answers.
nsresult Load(const std::string& aBytes, nsRefPtr<ovTorrentFile>& aTorrent) {
  aTorrent = new ovTorrentFile();
  return aTorrent->Init(bttest::StreamOver(aBytes));
}

// Reads everything through the public getters and the file walk, then checks that these agree with
// each other. The checks are EXPECTs, so a failing getter leaves its field unusable for a match
// but the rest is still gathered.
Facts Ours(const std::string& aBytes) {
  Facts facts;
  nsRefPtr<ovTorrentFile> torrent;
  EXPECT_EQ(Load(aBytes, torrent), NS_OK);
  nsCString name;
  EXPECT_EQ(torrent->GetName(name), NS_OK);
  facts.name.assign(name.get(), name.Length());
  PRUint32 pieceLength = 0;
  EXPECT_EQ(torrent->GetPieceLength(&pieceLength), NS_OK);
  facts.pieceLength = pieceLength;
  PRInt64 total = 0;
  EXPECT_EQ(torrent->GetTotalSize(&total), NS_OK);
  facts.totalSize = total;
  nsCOMPtr<ovIBTBinaryData> hash;
  EXPECT_EQ(torrent->GetInfoHash(getter_AddRefs(hash)), NS_OK);
  // The hash stays null if the getter failed. infoHash is then empty and the later comparison
  // fails, instead of the test crashing here.
  if (hash) {
    nsCString hex;
    EXPECT_EQ(hash->GetHexString(hex), NS_OK);
    facts.infoHash = Lower(std::string(hex.get(), hex.Length()));
  }
  nsRefPtr<Collector> collector = new Collector();
  EXPECT_EQ(torrent->EnumerateFiles(collector), NS_OK);
  facts.files = collector->mFiles;
  PRUint32 count = 0;
  EXPECT_EQ(torrent->GetTotalFiles(&count), NS_OK);
  EXPECT_EQ(count, facts.files.size());
  // After the walk mOffset is the sum of all the lengths, which must be the total size the torrent
  // reports.
  EXPECT_EQ(collector->mOffset, total);
  return facts;
}

// Binary mode keeps the bytes exact, which the info hash depends on. A file that can't be opened
// reads as an empty string.
std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parent folders are made first because ofstream doesn't create them. An existing file is
// replaced.
void WriteAll(const fs::path& aPath, const std::string& aBytes) {
  fs::create_directories(aPath.parent_path());
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aBytes;
}

// Only the start of a command: callers append "facts" or "make" with its arguments, beginning with
// a space.
std::string Tool() { return std::string("/usr/bin/python3 ") + OV_SOURCE_DIR + "/tests/bittorrent/src/torrent_tool.py"; }

// python3-libtorrent's reading of every file, by path.
std::map<std::string, Facts> Libtorrent(const std::vector<fs::path>& aFiles) {
  // All files go into one command, so Python starts once. Its output is one record per torrent: a
  // "torrent" line with the path, then lines that fill that record until the next "torrent" line.
  std::string command = Tool() + " facts";
  for (const auto& file : aFiles) command += " " + ovtest::Quote(file.string());
  ovtest::CommandResult result = ovtest::RunCommand(command);
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, Facts> all;
  std::istringstream lines(result.output);
  std::string line;
  Facts* current = nullptr;
  while (std::getline(lines, line)) {
    // Splits at the first space only, so "name My File" keeps "My File" whole. With no space, find
    // returns npos, the word is the whole line and rest is empty.
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "torrent") {
      current = &all[rest];
    } else if (!current) {
      // Text before the first "torrent" line has no record to go to. It fails the test with the
      // line shown, rather than writing through a null pointer.
      ADD_FAILURE() << line;
    } else if (word == "name") {
      current->name = rest;
    } else if (word == "piece_length") {
      current->pieceLength = std::stoll(rest);
    } else if (word == "total_size") {
      current->totalSize = std::stoll(rest);
    } else if (word == "info_hash") {
      current->infoHash = rest;
    } else if (word == "file") {
      // "file 20000 folder/a/b.txt" becomes 20000 and "folder/a/b.txt". Splitting at the first
      // space leaves spaces in the path alone.
      size_t space = rest.find(' ');
      current->files.push_back({std::stoll(rest.substr(0, space)), rest.substr(space + 1)});
    }
  }
  return all;
}

// transmission-show's info hash.
std::string TransmissionHash(const fs::path& aFile) {
  ovtest::CommandResult result = ovtest::RunCommand("transmission-show " + ovtest::Quote(aFile.string()));
  EXPECT_EQ(result.status, 0) << result.output;
  // The label is 8 characters long, hence at + 8, and a SHA-1 hash is 40 hex digits. Without the
  // label the result is empty, which matches no real hash.
  size_t at = result.output.find("  Hash: ");
  if (at == std::string::npos) return "";
  return Lower(result.output.substr(at + 8, 40));
}

// Separate EXPECTs, so one wrong field doesn't hide the others; aWhat tells which torrent it was.
void ExpectSameAs(const Facts& aOurs, const Facts& aTheirs, const std::string& aWhat) {
  EXPECT_EQ(aOurs.name, aTheirs.name) << aWhat;
  EXPECT_EQ(aOurs.pieceLength, aTheirs.pieceLength) << aWhat;
  EXPECT_EQ(aOurs.totalSize, aTheirs.totalSize) << aWhat;
  EXPECT_EQ(aOurs.infoHash, aTheirs.infoHash) << aWhat;
  EXPECT_EQ(aOurs.files, aTheirs.files) << aWhat;
}

class TorrentFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, and mDir can
    // be set only after the call.
    char pattern[] = "/tmp/ov-bt-torrent-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
  }
  void TearDown() override {
    // The overload with an error code doesn't throw, so a failed cleanup can't fail the test.
    std::error_code ignored;
    fs::remove_all(mDir, ignored);
  }
  void RandomFile(const fs::path& aPath, size_t aSize) {
    std::string bytes(aSize, '\0');
    for (char& c : bytes) c = char(mRandom());
    WriteAll(aPath, bytes);
  }
  // One file, and a folder of three in two levels.
  void MakeData() {
    // With 32768-byte pieces these 70001 bytes make two full pieces and a last one of 4465. In the
    // album, track1 crosses a piece boundary and the one-byte track2 shares a piece with its
    // neighbours.
    RandomFile(mDir / "data" / "single.bin", 70001);
    RandomFile(mDir / "data" / "album" / "cd1" / "track1.ogg", 40000);
    RandomFile(mDir / "data" / "album" / "cd1" / "track2.ogg", 1);
    RandomFile(mDir / "data" / "album" / "cover.jpg", 33333);
  }

  fs::path mDir;
  // The fixed seed gives a test the same file contents on each run.
  std::mt19937 mRandom{45};
};

TEST_F(TorrentFileTest, FilesOfThreeIndependentMakersReadAsLibtorrentAndTransmissionReadThem) {
  MakeData();
  std::vector<fs::path> made;
  // mktorrent takes the piece length as a power of two: 15 is 32 KiB and 24 is 16 MiB. At the
  // upper end one piece is larger than all the data.
  for (int exponent = 15; exponent <= 24; ++exponent) {
    for (const char* source : {"single.bin", "album"}) {
      fs::path out = mDir / ("mk-" + std::to_string(exponent) + "-" + source + ".torrent");
      auto result = ovtest::RunCommand("mktorrent -l " + std::to_string(exponent) + " -a http://tracker.test/announce -o " +
                                       ovtest::Quote(out.string()) + " " + ovtest::Quote((mDir / "data" / source).string()));
      ASSERT_EQ(result.status, 0) << result.output;
      made.push_back(out);
    }
  }
  for (const char* source : {"single.bin", "album"}) {
    fs::path out = mDir / (std::string("tr-") + source + ".torrent");
    auto result = ovtest::RunCommand("transmission-create -s 32 -t http://tracker.test/announce -o " +
                                     ovtest::Quote(out.string()) + " " + ovtest::Quote((mDir / "data" / source).string()));
    ASSERT_EQ(result.status, 0) << result.output;
    made.push_back(out);
    fs::path lt = mDir / (std::string("lt-") + source + ".torrent");
    result = ovtest::RunCommand(Tool() + " make " + ovtest::Quote((mDir / "data" / source).string()) + " " +
                                ovtest::Quote(lt.string()) + " 65536 http://tracker.test/announce");
    ASSERT_EQ(result.status, 0) << result.output;
    made.push_back(lt);
  }
  std::map<std::string, Facts> theirs = Libtorrent(made);
  // Needed before the loop: operator[] on the map would quietly create an empty record for a
  // torrent libtorrent didn't report.
  ASSERT_EQ(theirs.size(), made.size());
  for (const auto& file : made) {
    Facts ours = Ours(ReadAll(file));
    ExpectSameAs(ours, theirs[file.string()], file.filename().string());
    EXPECT_EQ(ours.infoHash, TransmissionHash(file)) << file.filename();
  }
  // The multi-file form names files below the torrent's own folder.
  Facts album = Ours(ReadAll(mDir / "mk-18-album.torrent"));
  EXPECT_EQ(album.name, "album");
  EXPECT_EQ(album.files.size(), 3u);
  // 40000 + 1 + 33333, the three files MakeData puts in the album.
  EXPECT_EQ(album.totalSize, 73334);
}

TEST_F(TorrentFileTest, HandBuiltFilesHashTheInfoBytesAsStored) {
  // Keys are in the sorted order bencoding asks for. 40000 bytes in pieces of 16384 make two full
  // pieces and one of 7232, hence three hashes.
  const std::string canonicalInfo =
      D({{"length", I(40000)}, {"name", S("movie")}, {"piece length", I(16384)}, {"pieces", Hashes(3)}});
  const std::string outOfOrderInfo =
      D({{"pieces", Hashes(3)}, {"name", S("movie")}, {"piece length", I(16384)}, {"length", I(40000)}});
  // The first of two equal keys is the one read.
  const std::string repeatedInfo = D({{"length", I(40000)},
                                      {"name", S("first")},
                                      {"name", S("second")},
                                      {"piece length", I(16384)},
                                      {"pieces", Hashes(3)}});
  // "attr", "private" and "x-extra" must be passed over while reading but still count in the hash.
  // The list also holds an empty file, which must keep its own entry.
  const std::string unknownKeysInfo = D({{"files", L({D({{"length", I(20000)}, {"path", L({S("a"), S("b.txt")})}}),
                                                      D({{"attr", S("x")}, {"length", I(0)}, {"path", L({S("c")})}})})},
                                         {"name", S("folder")},
                                         {"piece length", I(32768)},
                                         {"pieces", Hashes(1)},
                                         {"private", I(1)},
                                         {"x-extra", D({{"z", L({I(-3)})}})}});
  const std::pair<const char*, std::string> cases[] = {
      {"canonical", Torrent(canonicalInfo)},
      {"out-of-order", D({{"info", outOfOrderInfo}, {"announce", S("http://tracker.test/announce")}})},
      {"repeated", Torrent(repeatedInfo)},
      {"unknown-keys", Torrent(unknownKeysInfo)},
  };
  std::vector<fs::path> files;
  for (const auto& [name, bytes] : cases) {
    files.push_back(mDir / (std::string(name) + ".torrent"));
    WriteAll(files.back(), bytes);
  }
  std::map<std::string, Facts> theirs = Libtorrent(files);
  std::map<std::string, Facts> ours;
  // files was filled in the order of cases, so the same index names the same torrent in both.
  for (size_t i = 0; i < files.size(); ++i) {
    ours[cases[i].first] = Ours(cases[i].second);
    ExpectSameAs(ours[cases[i].first], theirs[files[i].string()], cases[i].first);
  }
  EXPECT_EQ(ours["repeated"].name, "first");
  EXPECT_EQ(ours["unknown-keys"].files, (std::vector<FileFact>{{20000, "folder/a/b.txt"}, {0, "folder/c"}}));
  // Keys out of order name another swarm than the same keys in order.
  EXPECT_NE(ours["out-of-order"].infoHash, ours["canonical"].infoHash);
  EXPECT_EQ(ours["canonical"].infoHash, TransmissionHash(files[0]));
}

TEST_F(TorrentFileTest, GettersFollowTheKeysAroundTheInfoDictionary) {
  const std::string info = D({{"length", I(5)}, {"name", S("tiny")}, {"piece length", I(16384)}, {"pieces", Hashes(1)}});
  struct Case {
    const char* what;
    std::string bytes;
    bool ovelandi;
  };
  // What counts is the type, not the value: integers 0 and 7 both turn the answer on, while the
  // text "1" is treated like a missing key.
  const Case cases[] = {
      {"no product key", Torrent(info), false},
      {"product key 0", D({{"announce", S("http://t/")}, {"info", info}, {"ovelandi", I(0)}}), true},
      {"product key 7", D({{"announce", S("http://t/")}, {"info", info}, {"ovelandi", I(7)}}), true},
      {"product key as text", D({{"announce", S("http://t/")}, {"info", info}, {"ovelandi", S("1")}}), false},
  };
  for (const Case& c : cases) {
    nsRefPtr<ovTorrentFile> torrent;
    ASSERT_EQ(Load(c.bytes, torrent), NS_OK) << c.what;
    PRBool ovelandi = PR_FALSE;
    EXPECT_EQ(torrent->GetOvelandiTracker(&ovelandi), NS_OK) << c.what;
    EXPECT_EQ(bool(ovelandi), c.ovelandi) << c.what;
  }
  // Without "announce" nothing parses, but the files can still be walked.
  nsRefPtr<ovTorrentFile> torrent;
  // Init accepts this file; the lack shows only in the getters, as NS_ERROR_NOT_AVAILABLE. A
  // refused file answers NS_ERROR_NOT_INITIALIZED instead.
  ASSERT_EQ(Load(D({{"info", info}}), torrent), NS_OK);
  nsCString text;
  EXPECT_EQ(torrent->GetName(text), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIBTBinaryData> hash;
  EXPECT_EQ(torrent->GetInfoHash(getter_AddRefs(hash)), NS_ERROR_NOT_AVAILABLE);
  nsRefPtr<Collector> collector = new Collector();
  EXPECT_EQ(torrent->EnumerateFiles(collector), NS_OK);
  EXPECT_EQ(collector->mFiles, (std::vector<FileFact>{{5, "tiny"}}));
  // Piece hashes by index; the one past the end, or far past it, is absent.
  ASSERT_EQ(Load(Torrent(D({{"length", I(40000)},
                            {"name", S("movie")},
                            {"piece length", I(16384)},
                            {"pieces", S(std::string(20, 'a') + std::string(20, 'b') + std::string(20, 'c'))}})),
                 torrent),
            NS_OK);
  nsCOMPtr<ovIBTBinaryData> piece;
  // Piece 1 is bytes 20 to 39 of "pieces", all 'b', which is 0x62 in hex.
  ASSERT_EQ(torrent->GetPieceHash(1, getter_AddRefs(piece)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(piece->EqualsHexString(nsCString("6262626262626262626262626262626262626262"), &equal), NS_OK);
  EXPECT_TRUE(equal);
  // Three hashes make 0 to 2 the valid indexes. For the huge index below, the product is
  // 68719476740, which is 4 modulo 2^32, so a bounds check on a 32-bit product would let it
  // through.
  EXPECT_EQ(torrent->GetPieceHash(3, getter_AddRefs(piece)), NS_ERROR_NOT_AVAILABLE);
  // 20 × this index wraps 32 bits onto piece 0's offset.
  EXPECT_EQ(torrent->GetPieceHash(0xCCCCCCCDu, getter_AddRefs(piece)), NS_ERROR_NOT_AVAILABLE);
  // The refused second Init must leave the first torrent in place: the name is still "movie", not
  // "tiny".
  EXPECT_EQ(torrent->Init(bttest::StreamOver(Torrent(info))), OV_ERROR_BT_ALREADY_LOADED);
  EXPECT_EQ(torrent->GetName(text), NS_OK);
  EXPECT_EQ(std::string(text.get()), "movie");
  // This object is already loaded, so the answer shows that a null stream is rejected before the
  // loaded state is looked at.
  EXPECT_EQ(torrent->Init(nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(TorrentFileTest, HostileMetainfoIsRefusedBeforeAnythingIsMadeOfIt) {
  // Takes values already bencoded, so a case can give a field the wrong type, such as an integer
  // for "pieces".
  auto single = [](const std::string& aLength, const std::string& aPieceLength, const std::string& aPieces) {
    return Torrent(D({{"length", aLength}, {"name", S("x")}, {"piece length", aPieceLength}, {"pieces", aPieces}}));
  };
  // One file of 10 bytes in one piece, valid in everything but the path, so a refusal can only
  // come from aPath.
  auto multi = [](const std::string& aPath) {
    return Torrent(D({{"files", L({D({{"length", I(10)}, {"path", aPath}})})},
                      {"name", S("x")},
                      {"piece length", I(16384)},
                      {"pieces", Hashes(1)}}));
  };
  // Several values sit just past a limit. 2^32 + 16384 cut to 32 bits would be a valid 16384; 61
  // and 59 bytes surround three whole hashes; three lengths of 2^62 each fit in 64 signed bits but
  // their sum doesn't.
  const std::pair<const char*, std::string> hostile[] = {
      {"negative length", single(I(-1), I(16384), Hashes(1))},
      {"piece length 0", single(I(10), I(0), Hashes(1))},
      {"negative piece length", single(I(10), I(-16384), Hashes(1))},
      {"piece length 2^32 + 16384", single(I(10), I((1ll << 32) + 16384), Hashes(1))},
      {"piece length 128 MiB", single(I(10), I(128ll << 20), Hashes(1))},
      {"pieces 20N + 1", single(I(40000), I(16384), S(std::string(61, 'h')))},
      {"pieces 20N - 1", single(I(40000), I(16384), S(std::string(59, 'h')))},
      {"pieces not a string", single(I(10), I(16384), I(20))},
      {"one-byte pieces over 1 GiB", single(I((1ll << 30) + 1), I(1), Hashes(1))},
      {"2^21 + 1 pieces", single(I((1ll << 21) + 1), I(1), Hashes(1))},
      {"total 0", single(I(0), I(16384), S(""))},
      {"total beyond 64 bits",
       Torrent(D({{"files", L({D({{"length", I(1ll << 62)}, {"path", L({S("a")})}}),
                               D({{"length", I(1ll << 62)}, {"path", L({S("b")})}}),
                               D({{"length", I(1ll << 62)}, {"path", L({S("c")})}})})},
                  {"name", S("x")},
                  {"piece length", I(1 << 26)},
                  {"pieces", Hashes(1)}}))},
      {"\"..\" component", multi(L({S(".."), S("evil")}))},
      {"\".\" component", multi(L({S("."), S("a")}))},
      {"\"/\" in a component", multi(L({S("a/b")}))},
      {"\"\\\" in a component", multi(L({S("a\\b")}))},
      {"NUL in a component", multi(L({S(std::string("a\0b", 3))}))},
      {"control character", multi(L({S("a\nb")}))},
      {"empty component", multi(L({S("a"), S("")}))},
      {"empty path", multi(L({}))},
      {"path not a list", multi(S("a"))},
      {"component not a string", multi(L({I(1)}))},
      {"no files", Torrent(D({{"files", L({})}, {"name", S("x")}, {"piece length", I(16384)}, {"pieces", S("")}}))},
      {"file without length",
       Torrent(D({{"files", L({D({{"path", L({S("a")})}})})}, {"name", S("x")}, {"piece length", I(16384)},
                  {"pieces", S("")}}))},
      {"name \"..\"", Torrent(D({{"length", I(10)}, {"name", S("..")}, {"piece length", I(16384)}, {"pieces", Hashes(1)}}))},
      {"no name", Torrent(D({{"length", I(10)}, {"piece length", I(16384)}, {"pieces", Hashes(1)}}))},
      {"no info", D({{"announce", S("http://t/")}})},
      {"info not a dictionary", D({{"announce", S("http://t/")}, {"info", L({})}})},
  };
  // Block sizes can be watched only in some builds. A sanitizer build must be one of them, so the
  // size checks can't be skipped there unnoticed; elsewhere only the error codes are checked.
  const bool watched = bttest::BlockWatchAvailable();
  if (bttest::SanitizerBuild()) {
    ASSERT_TRUE(watched);
  }
  for (const auto& [what, bytes] : hostile) {
    // The watch covers just the load, so blocks made by the later checks don't count.
    bttest::StartBlockWatch();
    nsRefPtr<ovTorrentFile> torrent;
    EXPECT_EQ(Load(bytes, torrent), OV_ERROR_BT_BAD_DATA) << what;
    const size_t largest = bttest::StopBlockWatch();
    if (watched) {
    // Every hostile file is a few hundred bytes: no block near what they
    // claim (and the hook did see the loader's own blocks).
      EXPECT_GT(largest, 0u) << what;
      EXPECT_LT(largest, size_t(1) << 20) << what;
    }
    // Refused whole: nothing to read, nothing to walk.
    nsCString name;
    EXPECT_EQ(torrent->GetName(name), NS_ERROR_NOT_INITIALIZED) << what;
    // The null callback is deliberate: the answer must come from the unloaded state, before the
    // callback matters.
    EXPECT_EQ(torrent->EnumerateFiles(nullptr), NS_ERROR_NOT_INITIALIZED) << what;
  }
  // The largest valid piece length and the 2^21-piece limit still load.
  nsRefPtr<ovTorrentFile> torrent;
  // Length equals piece length, so one hash is right. Twice this piece length is refused above.
  EXPECT_EQ(Load(single(I(64ll << 20), I(64ll << 20), Hashes(1)), torrent), NS_OK);
  // One-byte pieces make 2^21 hashes of 20 bytes, 40 MiB of real data. It loads outside the watch,
  // whose 1 MiB limit it would break.
  EXPECT_EQ(Load(single(I(1ll << 21), I(1), Hashes(1ll << 21)), torrent), NS_OK);
}

// Input that can't be parsed as a single dictionary gives NS_ERROR_FILE_CORRUPTED, unlike the
// OV_ERROR_BT_BAD_DATA for readable files with unacceptable contents.
TEST_F(TorrentFileTest, MalformedBencodingIsCorruptAndNeverReencoded) {
  const std::string leadingZero =
      Torrent(D({{"length", "i010e"}, {"name", S("x")}, {"piece length", I(16384)}, {"pieces", Hashes(1)}}));
  // In turn: an integer with a leading zero, a dictionary cut off after its first key, a list
  // where a dictionary belongs, and a valid torrent followed by extra bytes.
  for (const std::string& bytes : {leadingZero, std::string("d8:announce"), std::string("le"),
                                   Torrent(D({{"length", I(10)}, {"name", S("x")}, {"piece length", I(16384)},
                                              {"pieces", Hashes(1)}})) + "trailing"}) {
    nsRefPtr<ovTorrentFile> torrent;
    EXPECT_EQ(Load(bytes, torrent), NS_ERROR_FILE_CORRUPTED) << bytes.substr(0, 40);
    nsCString name;
    EXPECT_EQ(torrent->GetName(name), NS_ERROR_NOT_INITIALIZED);
  }
}

}  // namespace
