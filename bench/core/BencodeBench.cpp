// Bencoded data as callers meet it. Headline: the component's Load of a
// stream (read to the end, parse, own the tree) beside reading the same
// kind of stream to its end and libtorrent's bdecode of the bytes, for two
// torrent-like dictionaries: one of many files and keys (about 2 MB, mostly
// structure) and one whose size is mostly the 900 KB pieces string. Then
// the parser and printer alone, and 10,000 small packets, each beside
// libtorrent's bdecode (flat tokens, no copies) and bencode (of an entry
// tree).
#include <benchmark/benchmark.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <iterator>
#include <string>
#include <vector>

#include "core/src/ovBencodeValue.h"
#include "core/src/ovStreamUtils.h"
#include "core/src/ovBencodedDictionaryMutable.h"
#include "nsCOMPtr.h"
#include "nsIStringInputStream.h"

namespace {

// Builds bencoded samples from small string helpers, then times loading, parsing and printing them
// with the component and with libtorrent. The samples sit in function statics that the benchmarks
// fetch before their timed loops, so generation is not measured. Shared Load and Parse helpers
// take the sample as an argument, which keeps the paired rows on identical bytes. The printing
// benchmarks parse once up front and time only the output, and the packet benchmarks report
// packets per second instead of bytes.
std::string Str(const std::string& aBytes) { return std::to_string(aBytes.size()) + ":" + aBytes; }
// For example, Int(262144) gives "i262144e".
std::string Int(long long aValue) { return "i" + std::to_string(aValue) + "e"; }

// Keys already in order, as a torrent file has them.
std::string TorrentLike() {
  std::string files = "l";
  for (int i = 0; i < 2500; ++i) {
    // For i = 1 this appends "d6:lengthi1000003e4:pathl4:dir110:file-1.datee"; the two closing e's
    // end the path list and the file's dictionary. The LL matters: the last length is 2499007497,
    // beyond a 32-bit int.
    files += "d" + Str("length") + Int(1000003LL * i) + Str("path") + "l" + Str("dir" + std::to_string(i % 37)) +
             Str("file-" + std::to_string(i) + ".dat") + "e" + "e";
  }
  files += "e";
  std::string pieces;
  // 20 bytes for each of 45000 pieces, the size of a SHA-1 digest. The product wraps as a 32-bit
  // unsigned value and its top byte is kept, so the bytes look random but are the same in every
  // run.
  for (int i = 0; i < 45000 * 20; ++i) pieces.push_back(char((i * 2654435761u) >> 24));
  // Bencoding wants keys in byte order, so "piece length" goes before "pieces": a space sorts
  // before 's'. Keep that order when adding a key.
  std::string info = "d" + Str("files") + files + Str("name") + Str("shared folder") + Str("piece length") +
                     Int(262144) + Str("pieces") + Str(pieces) + "e";
  // announce-list is a list of lists: "ll" opens it and its first tier, "el" moves on to the
  // second tier, and "ee" closes both.
  return "d" + Str("announce") + Str("http://127.0.0.1:6969/announce") + Str("announce-list") + "ll" +
         Str("http://127.0.0.1:6969/announce") + "el" + Str("udp://127.0.0.1:6969") + "ee" + Str("comment") +
         Str("benchmark") + Str("created by") + Str("ovelandi") + Str("creation date") + Int(1141722301) +
         Str("info") + info + "e";
}

// A folder shared as one torrent: 20,000 files, each a dictionary of five
// keys with a three-part path, and a small pieces string.
std::string ManyFiles() {
  std::string files = "l";
  for (int i = 0; i < 20000; ++i) {
    // Only the shape of an MD5 in hex, 32 copies of one digit; i % 10 keeps the character within
    // '0' to '9'.
    std::string md5(32, char('0' + i % 10));
    files += "d" + Str("attr") + Str("x") + Str("length") + Int(4096LL * i + 17) + Str("md5sum") + Str(md5) +
             Str("mtime") + Int(1141722301 + i) + Str("path") + "l" + Str("album-" + std::to_string(i % 53)) +
             Str("disc-" + std::to_string(i % 3)) + Str("track-" + std::to_string(i) + ".flac") + "e" + "e";
  }
  files += "e";
  std::string pieces;
  for (int i = 0; i < 2000 * 20; ++i) pieces.push_back(char((i * 2654435761u) >> 24));
  std::string info = "d" + Str("files") + files + Str("name") + Str("music") + Str("piece length") + Int(4194304) +
                     Str("pieces") + Str(pieces) + "e";
  return "d" + Str("announce") + Str("http://127.0.0.1:6969/announce") + Str("creation date") + Int(1141722301) +
         Str("info") + info + "e";
}

const std::string& ManyFilesTorrent() {
  static const std::string kTorrent = ManyFiles();
  return kTorrent;
}

// NS_ASSIGNMENT_DEPEND makes the stream refer to the caller's bytes instead of copying them, so
// aBytes must outlive the stream. The callers pass strings held in function statics; a temporary
// would leave the stream dangling.
nsCOMPtr<nsIInputStream> StreamOver(const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> stream;
  NS_NewByteInputStream(getter_AddRefs(stream), aBytes.data(), PRInt32(aBytes.size()), NS_ASSIGNMENT_DEPEND);
  return stream;
}

// The component path: Load of a stream into a new dictionary.
void LoadComponent(benchmark::State& aState, const std::string& aData) {
  // A stream is used up by one read, so each iteration makes a new one. Destroying the loaded
  // dictionary also falls inside the timing.
  for (auto _ : aState) {
    nsCOMPtr<ovIBencodedDictionaryMutable> dict = new ovBencodedDictionaryMutable();
    if (NS_FAILED(dict->Load(StreamOver(aData)))) aState.SkipWithError("load failed");
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(aData.size()));
}

// Like for like: the same kind of stream read to its end, then bdecode.
void LoadLibtorrent(benchmark::State& aState, const std::string& aData) {
  for (auto _ : aState) {
    // Declared before the node on purpose: a bdecode_node points into the buffer it was decoded
    // from, so the buffer must be destroyed after it.
    std::string bytes;
    if (NS_FAILED(OV_ReadStreamToEnd(StreamOver(aData), kOvStreamNoLimit, bytes))) aState.SkipWithError("read failed");
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(bytes.data(), long(bytes.size())), ec);
    if (ec) aState.SkipWithError("bdecode failed");
    // Reading a result from the node keeps the decode from being optimized away.
    benchmark::DoNotOptimize(node.dict_size());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(aData.size()));
}

void BM_LoadManyFiles_Component(benchmark::State& aState) { LoadComponent(aState, ManyFilesTorrent()); }
BENCHMARK(BM_LoadManyFiles_Component);
void BM_LoadManyFiles_ReadAndLibtorrentBdecode(benchmark::State& aState) { LoadLibtorrent(aState, ManyFilesTorrent()); }
BENCHMARK(BM_LoadManyFiles_ReadAndLibtorrentBdecode);

// Packet 0 is a DHT-style query, "d1:ad2:id20:" followed by twenty a's, then
// "4:porti6881ee1:q13:announce_peer1:t1:01:y1:qe". The id letter, the port and the t value vary
// with i, so the packets differ while keeping one structure.
std::vector<std::string> Packets() {
  std::vector<std::string> packets;
  for (int i = 0; i < 10000; ++i) {
    std::string id(20, char('a' + i % 26));
    packets.push_back("d" + Str("a") + "d" + Str("id") + Str(id) + Str("port") + Int(6881 + i % 100) + "e" +
                      Str("q") + Str("announce_peer") + Str("t") + Str(std::to_string(i)) + Str("y") + Str("q") + "e");
  }
  return packets;
}

const std::string& Torrent() {
  static const std::string kTorrent = TorrentLike();
  return kTorrent;
}

const std::vector<std::string>& AllPackets() {
  static const std::vector<std::string> kPackets = Packets();
  return kPackets;
}

// Parsing a whole dictionary from memory: the component, then libtorrent.
void ParseOvelandi(benchmark::State& aState, const std::string& aData) {
  for (auto _ : aState) {
    // Declared inside the loop, so building and freeing the parsed tree are both timed.
    ovBencodeDictionary dict;
    PRUint32 consumed = 0;
    if (NS_FAILED(dict.Parse(aData.data(), PRUint32(aData.size()), &consumed))) aState.SkipWithError("parse failed");
    benchmark::DoNotOptimize(dict.Count());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(aData.size()));
}

void ParseLibtorrent(benchmark::State& aState, const std::string& aData) {
  for (auto _ : aState) {
    lt::error_code ec;
    // The node refers to aData without copying the strings, which is part of the difference
    // between this row and a parser that owns its values.
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(aData.data(), long(aData.size())), ec);
    if (ec) aState.SkipWithError("bdecode failed");
    benchmark::DoNotOptimize(node.dict_size());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(aData.size()));
}

void BM_ParseTorrent_Ovelandi(benchmark::State& aState) { ParseOvelandi(aState, Torrent()); }
BENCHMARK(BM_ParseTorrent_Ovelandi);

void BM_ParseTorrent_LibtorrentBdecode(benchmark::State& aState) { ParseLibtorrent(aState, Torrent()); }
BENCHMARK(BM_ParseTorrent_LibtorrentBdecode);

void BM_LoadTorrent_Component(benchmark::State& aState) { LoadComponent(aState, Torrent()); }
BENCHMARK(BM_LoadTorrent_Component);
void BM_LoadTorrent_ReadAndLibtorrentBdecode(benchmark::State& aState) { LoadLibtorrent(aState, Torrent()); }
BENCHMARK(BM_LoadTorrent_ReadAndLibtorrentBdecode);

void BM_ParseManyFiles_Ovelandi(benchmark::State& aState) { ParseOvelandi(aState, ManyFilesTorrent()); }
BENCHMARK(BM_ParseManyFiles_Ovelandi);

void BM_ParseManyFiles_LibtorrentBdecode(benchmark::State& aState) { ParseLibtorrent(aState, ManyFilesTorrent()); }
BENCHMARK(BM_ParseManyFiles_LibtorrentBdecode);

void BM_PrintTorrent_Ovelandi(benchmark::State& aState) {
  const std::string& data = Torrent();
  ovBencodeDictionary dict;
  PRUint32 consumed = 0;
  // Parsed once outside the loop, so only PrintTo and the growth of its output string are timed.
  dict.Parse(data.data(), PRUint32(data.size()), &consumed);
  for (auto _ : aState) {
    std::string out;
    dict.PrintTo(out);
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_PrintTorrent_Ovelandi);

void BM_PrintTorrent_LibtorrentBencode(benchmark::State& aState) {
  const std::string& data = Torrent();
  lt::error_code ec;
  lt::bdecode_node node = lt::bdecode(lt::span<char const>(data.data(), long(data.size())), ec);
  // A bdecode_node is only a view of the input, while bencode needs an entry. The conversion
  // builds that owning tree before timing starts.
  lt::entry entry(node);
  for (auto _ : aState) {
    std::vector<char> out;
    // The vector starts empty and grows through the inserter, so its reallocations count, as the
    // growth of the std::string does in the other printer.
    lt::bencode(std::back_inserter(out), entry);
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_PrintTorrent_LibtorrentBencode);

void BM_ParsePackets_Ovelandi(benchmark::State& aState) {
  const auto& packets = AllPackets();
  for (auto _ : aState) {
    for (const auto& p : packets) {
      // A new dictionary per packet, so setup and teardown weigh much more here than in the single
      // large parse.
      ovBencodeDictionary dict;
      PRUint32 consumed = 0;
      if (NS_FAILED(dict.Parse(p.data(), PRUint32(p.size()), &consumed))) aState.SkipWithError("parse failed");
      benchmark::DoNotOptimize(dict.Count());
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * int64_t(packets.size()));
}
BENCHMARK(BM_ParsePackets_Ovelandi);

void BM_ParsePackets_LibtorrentBdecode(benchmark::State& aState) {
  const auto& packets = AllPackets();
  for (auto _ : aState) {
    for (const auto& p : packets) {
      lt::error_code ec;
      lt::bdecode_node node = lt::bdecode(lt::span<char const>(p.data(), long(p.size())), ec);
      if (ec) aState.SkipWithError("bdecode failed");
      benchmark::DoNotOptimize(node.dict_size());
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * int64_t(packets.size()));
}
BENCHMARK(BM_ParsePackets_LibtorrentBdecode);

// The component's whole road for a received packet: Load from a stream,
// then read two values.
void BM_LoadPackets_Component(benchmark::State& aState) {
  const auto& packets = AllPackets();
  // The lookup keys are built once, so constructing them does not count towards the packets.
  const nsCString q("q"), t("t");
  for (auto _ : aState) {
    for (const auto& p : packets) {
      nsCOMPtr<ovIBencodedDictionaryMutable> dict = new ovBencodedDictionaryMutable();
      nsCOMPtr<nsIInputStream> stream;
      // The stream depends on p, which lives in the static packet vector and so outlasts it.
      NS_NewByteInputStream(getter_AddRefs(stream), p.data(), PRInt32(p.size()), NS_ASSIGNMENT_DEPEND);
      if (NS_FAILED(dict->Load(stream))) aState.SkipWithError("load failed");
      // The values are read through the ovIBencodedDictionary interface, so one QueryInterface per
      // packet belongs to the measured cost.
      nsCOMPtr<ovIBencodedDictionary> reader = do_QueryInterface(dict);
      nsCString value;
      reader->GetString(q, value);
      // Overwrites the value read for q; for packet 0 it goes from "announce_peer" to "0".
      reader->GetString(t, value);
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * int64_t(packets.size()));
}
BENCHMARK(BM_LoadPackets_Component);

void BM_PrintPackets_Ovelandi(benchmark::State& aState) {
  const auto& packets = AllPackets();
  // The dictionaries are created in place at full count and then parsed into, so none has to be
  // moved or copied while the vector fills.
  std::vector<ovBencodeDictionary> dicts(packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    PRUint32 consumed = 0;
    dicts[i].Parse(packets[i].data(), PRUint32(packets[i].size()), &consumed);
  }
  for (auto _ : aState) {
    for (auto& d : dicts) {
      std::string out;
      d.PrintTo(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * int64_t(packets.size()));
}
BENCHMARK(BM_PrintPackets_Ovelandi);

void BM_PrintPackets_LibtorrentBencode(benchmark::State& aState) {
  const auto& packets = AllPackets();
  std::vector<lt::entry> entries;
  for (const auto& p : packets) {
    lt::error_code ec;
    // The node is a temporary that ends with this statement. That works because the entry holds
    // its own copy of the data.
    entries.emplace_back(lt::bdecode(lt::span<char const>(p.data(), long(p.size())), ec));
  }
  // The same entries are printed in each iteration, with a new output vector for each one.
  for (auto _ : aState) {
    for (const auto& e : entries) {
      std::vector<char> out;
      lt::bencode(std::back_inserter(out), e);
      benchmark::DoNotOptimize(out.data());
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * int64_t(packets.size()));
}
BENCHMARK(BM_PrintPackets_LibtorrentBencode);

}  // namespace
