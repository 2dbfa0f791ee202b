/*
 * Checks the map that keeps a state for each stretch of a file, and the small XML file it is saved
 * in. Most tests change ranges and compare the whole run list, whose last entry is an end marker
 * at the file's length; one test compares the map byte by byte with a plain array. A map gets its
 * length from Init or from a saved file, and until then its queries are refused. The map-file
 * tests write, reload and damage saved maps, and the last test covers the separate data lock that
 * callers hold through a wrapper object.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "FileTestSupport.h"
#include "IoTestSupport.h"
#include "file/src/ovDataValidity.h"
#include "nsILocalFile.h"
#include "nsMemory.h"
#include "nsString.h"
#include "ovIDataValidityListener.h"

using filetest::NewValidity;
using filetest::Runs;
using MapRun = std::pair<PRUint64, PRUint32>;
using V = ovIDataValidity;

namespace {

constexpr PRUint32 F = V::STATE_FREE, H = V::STATE_HOOKED, D = V::STATE_DOWNLOADED, OK = V::STATE_VALIDATED,
                   W = V::STATE_WRITTEN, END = V::STATE_END;

// Keeps each change it is told, in order, and reads the map from inside the callback. If the map
// still held its own lock while telling listeners, that read could not succeed.
class RecordingListener final : public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  struct Change {
    PRUint64 offset, length;
    PRUint32 state;
    // Lets whole lists of changes be compared in one expectation.
    bool operator==(const Change&) const = default;
  };
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                               PRUint32 aState) override {
    // The map's locks are free here: a listener may read the map.
    PRUint32 state = 0;
    mReadBack = NS_SUCCEEDED(aValidity->GetState(&state));
    mChanges.push_back({aOffset, aLength, aState});
    return NS_OK;
  }
  std::vector<Change> mChanges;
  bool mReadBack = false;

 private:
  // Private because the reference count deletes the object, so it must live on the heap behind an
  // nsCOMPtr.
  ~RecordingListener() = default;
};
NS_IMPL_ISUPPORTS(RecordingListener, ovIDataValidityListener)

nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file)), NS_OK);
  return file;
}

// A file that cannot be opened reads as an empty string, so a comparison with real content fails
// by itself.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard error is joined to the output, so a tool's complaint shows up in the failed comparison
// instead of being lost.
std::string Shell(const std::string& aCommand) {
  std::string out;
  if (FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

TEST(DataValidityTest, ANewMapAnswersNotInitialized) {
  nsCOMPtr<V> map = NewValidity();
  PRUint32 state;
  PRUint64 length;
  PRUint64 *offsets, *lengths;
  PRUint32 count;
  EXPECT_EQ(map->GetState(&state), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(map->GetLength(&length), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(map->GetStateLength(F, &length), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(map->GetRanges(0, 10, F, &offsets, &lengths, &count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(map->SetState(0, 0, 0, 10, OK), NS_ERROR_NOT_INITIALIZED);
  // With no map there is nothing to save, which counts as success. The data lock below is likewise
  // available before Init.
  EXPECT_EQ(map->Flush(), NS_OK);
  nsCOMPtr<nsISupports> wrapper;
  EXPECT_EQ(map->GetLockWrapper(getter_AddRefs(wrapper)), NS_OK);
  EXPECT_TRUE(wrapper);
  // No map of nothing, and no data in a state that is no data state.
  EXPECT_EQ(map->Init(0, F), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(map->Init(10, END), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(map->Init(10, F), NS_OK);
  // A second Init is refused even with the same values; the length is fixed once.
  EXPECT_EQ(map->Init(10, F), NS_ERROR_ALREADY_INITIALIZED);
}

// Each step applies to the map the previous one left.
TEST(DataValidityTest, SetStateKeepsTheRunsMerged) {
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->Init(1000, F), NS_OK);
  struct Step {
    PRUint64 offset, length;
    PRUint32 state;
    std::vector<MapRun> runs;
  } steps[] = {
      {100, 50, OK, {{0, F}, {100, OK}, {150, F}, {1000, END}}},
      {150, 50, OK, {{0, F}, {100, OK}, {200, F}, {1000, END}}},
      {50, 100, OK, {{0, F}, {50, OK}, {200, F}, {1000, END}}},   // starts inside a run
      {50, 10, H, {{0, F}, {50, H}, {60, OK}, {200, F}, {1000, END}}},
      {0, 60, F, {{0, F}, {60, OK}, {200, F}, {1000, END}}},       // merges left and over
      {190, 20, D, {{0, F}, {60, OK}, {190, D}, {210, F}, {1000, END}}},
      {999, 1, OK, {{0, F}, {60, OK}, {190, D}, {210, F}, {999, OK}, {1000, END}}},
      {60, 939, OK, {{0, F}, {60, OK}, {1000, END}}},               // swallows several runs
      {0, 1000, OK, {{0, OK}, {1000, END}}},
  };
  // After each step the complete run list is compared, so a change that spills over its range is
  // seen too. In the second step 150..199 joins the equal run 100..149, giving one run from 100
  // and a free run from 200.
  for (const Step& step : steps) {
    ASSERT_EQ(map->SetState(0, 0, step.offset, step.length, step.state), NS_OK) << step.offset;
    EXPECT_EQ(Runs(map), step.runs) << "after " << step.offset << "+" << step.length;
  }
  PRUint32 state = 0;
  ASSERT_EQ(map->GetState(&state), NS_OK);
  // One run covers the whole file, so its own state is the answer and not the mixed one.
  EXPECT_EQ(state, OK);
}

TEST(DataValidityTest, RangesOutsideTheFileChangeNothing) {
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->Init(1000, F), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 100, 50, OK), NS_OK);
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  map->AddListener(listener);
  std::vector<MapRun> before = Runs(map);
  struct Case {
    PRUint32 pieceLength, pieceIndex;
    PRUint64 offset, length;
  } cases[] = {
      {0, 0, 900, 200},            // runs past the end: nothing changes at all
      {0, 0, 1000, 1},             // starts at the end
      {0, 0, 5000, 1},             // starts past it
      {100, 20, 0, 1},             // a piece past the end
      {0, 0, 1, ~PRUint64(0)},     // 64-bit overflow
      {1u << 31, 1u << 31, ~PRUint64(0) - 3, 10},
  };
  // The offset counts from pieceLength * pieceIndex, so piece 20 of 100 starts at 2000. With
  // offset 1 and an all-ones length the sum wraps to 0, which a plain comparison with 1000 would
  // let through. In the last case the start is 2^62, and adding 2^64 - 4 wraps as well.
  for (const Case& c : cases) {
    EXPECT_EQ(map->SetState(c.pieceLength, c.pieceIndex, c.offset, c.length, OK), NS_ERROR_INVALID_ARG)
        << c.offset;
    EXPECT_EQ(Runs(map), before);
  }
  // A length of 0 changes nothing and tells nobody.
  EXPECT_EQ(map->SetState(0, 0, 10, 0, OK), NS_OK);
  EXPECT_EQ(Runs(map), before);
  EXPECT_TRUE(listener->mChanges.empty());
}

TEST(DataValidityTest, ListenersHearEverySuccessAfterTheLockIsFree) {
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->Init(1000, F), NS_OK);
  nsCOMPtr<RecordingListener> a = new RecordingListener(), b = new RecordingListener();
  map->AddListener(a);
  map->AddListener(b);
  ASSERT_EQ(map->SetState(0, 0, 10, 5, OK), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 10, 5, OK), NS_OK);  // no run changes, still told
  ASSERT_EQ(map->SetPieceState(100, 2, H), NS_OK);
  using C = RecordingListener::Change;
  // Piece 2 of 100 bytes is told as the plain range 200..299; listeners get file offsets whichever
  // call made the change.
  std::vector<C> expected = {{10, 5, OK}, {10, 5, OK}, {200, 100, H}};
  EXPECT_EQ(a->mChanges, expected);
  EXPECT_EQ(b->mChanges, expected);
  EXPECT_TRUE(a->mReadBack);
  map->RemoveListener(a);
  map->RemoveListener(a);  // not there any more: fine
  // The range asked for is the whole map, but the change told is the hooked stretch 200..299
  // alone, in its new free state.
  ASSERT_EQ(map->ReleaseHooks(0, ~PRUint64(0)), NS_OK);
  EXPECT_EQ(a->mChanges.size(), 3u);
  EXPECT_EQ(b->mChanges.back(), (C{200, 100, F}));
}

TEST(DataValidityTest, QueriesAndPieces) {
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->Init(1000000, F), NS_OK);
  // The last piece of 262,144 bytes reaches past the end: its part in the file.
  ASSERT_EQ(map->SetPieceState(262144, 3, OK), NS_OK);
  // Piece 3 starts at 3 * 262144 = 786432 and keeps 1000000 - 786432 = 213568 bytes.
  EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, F}, {786432, OK}, {1000000, END}}));
  PRUint64 length = 0;
  ASSERT_EQ(map->GetStateLength(OK, &length), NS_OK);
  EXPECT_EQ(length, 213568u);
  PRUint32 state = 0;
  ASSERT_EQ(map->GetPieceState(262144, 3, &state), NS_OK);
  EXPECT_EQ(state, OK);

  ASSERT_EQ(map->SetState(0, 0, 1000, 10, H), NS_OK);     // piece 0: free and hooked
  ASSERT_EQ(map->SetState(262144, 1, 0, 100, D), NS_OK);  // piece 1: downloaded and free
  ASSERT_EQ(map->SetState(262144, 2, 0, 262144, OK), NS_OK);
  ASSERT_EQ(map->SetState(262144, 2, 10, 10, D), NS_OK);  // piece 2: validated and downloaded
  struct Case {
    // A piece holding several states answers with one of them: hooked goes before free, free
    // before downloaded, and downloaded before validated. A piece is thus called validated just
    // when all of its bytes are.
    PRUint32 index, state;
  } cases[] = {{0, H}, {1, F}, {2, D}, {3, OK}};
  for (const Case& c : cases) {
    ASSERT_EQ(map->GetPieceState(262144, c.index, &state), NS_OK);
    EXPECT_EQ(state, c.state) << "piece " << c.index;
  }
  ASSERT_EQ(map->GetState(&state), NS_OK);
  // The whole-map query has no such ranking; differing runs give the mixed state.
  EXPECT_EQ(state, V::STATE_MIXED);
  EXPECT_EQ(map->GetPieceState(262144, 4, &state), NS_ERROR_INVALID_ARG);  // past the end

  PRUint64 *offsets = nullptr, *lengths = nullptr;
  // Starts at 7 so that the 0 expected below must have been written by the call.
  PRUint32 count = 7;
  ASSERT_EQ(map->GetRanges(0, 0, F, &offsets, &lengths, &count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(offsets, nullptr);
  ASSERT_EQ(map->GetRanges(999990, 100, OK, &offsets, &lengths, &count), NS_OK);  // past the end: the part inside
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(offsets[0], 999990u);
  EXPECT_EQ(lengths[0], 10u);
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  // A length past the end is cut, but a start at the end is refused.
  EXPECT_EQ(map->GetRanges(1000000, 1, F, &offsets, &lengths, &count), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(map->GetPieceRanges(262144, 2, D, &offsets, &lengths, &count), NS_OK);
  ASSERT_EQ(count, 1u);
  // Piece 2 starts at 524288, so the bytes at 524298 are answered as offset 10.
  EXPECT_EQ(offsets[0], 10u);  // relative to the piece
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  EXPECT_EQ(map->GetPieceRanges(262144, 2, D, nullptr, &lengths, &count), NS_ERROR_INVALID_ARG);
}

// Random changes against a byte-array model: after every step the map
// says of each byte what the model says.
TEST(DataValidityTest, RandomChangesMatchAByteModel) {
  // Not a multiple of the piece length, so the last of the 12 pieces is short: it starts at 1408
  // and holds 92 bytes.
  constexpr PRUint64 kLength = 1500;
  constexpr PRUint32 kPiece = 128;
  // A fixed seed gives the same steps in every run, so a failure can be repeated.
  std::mt19937_64 random(20261227);
  for (int round = 0; round < 20; ++round) {
    nsCOMPtr<V> map = NewValidity();
    ASSERT_EQ(map->Init(kLength, F), NS_OK);
    std::vector<PRUint32> model(kLength, F);
    for (int step = 0; step < 400; ++step) {
      PRUint32 state = PRUint32(1 + random() % 5);
      switch (random() % 4) {
        case 0:
        case 1: {
          PRUint64 offset = random() % kLength;
          // Reaches from 0 to 19 bytes past the end. At offset 1490 the length is 0..29, so
          // lengths above 10 must be refused.
          PRUint64 length = random() % (kLength - offset + 20);  // sometimes past the end
          nsresult rv = map->SetState(0, 0, offset, length, state);
          // The model changes just when the map accepts the range. A map that applied the part
          // inside the file before refusing would differ from the model in the check below.
          if (offset + length <= kLength) {
            ASSERT_EQ(rv, NS_OK);
            std::fill(model.begin() + offset, model.begin() + offset + length, state);
          } else {
            ASSERT_EQ(rv, NS_ERROR_INVALID_ARG);
          }
          break;
        }
        case 2: {
          // Rounded up to count the short last piece: (1500 + 127) / 128 = 12, so the index is
          // 0..11.
          PRUint32 piece = PRUint32(random() % ((kLength + kPiece - 1) / kPiece));
          ASSERT_EQ(map->SetPieceState(kPiece, piece, state), NS_OK);
          PRUint64 start = PRUint64(piece) * kPiece;
          std::fill(model.begin() + start, model.begin() + std::min(kLength, start + kPiece), state);
          break;
        }
        default: {
          PRUint64 offset = random() % kLength;
          // The added 1 keeps the length from being 0, and offset + length stays within the file.
          PRUint64 length = random() % (kLength - offset) + 1;
          ASSERT_EQ(map->ReleaseHooks(offset, length), NS_OK);
          for (PRUint64 i = offset; i < offset + length; ++i) {
            // Releasing frees both hooked and written bytes; downloaded and validated ones keep
            // their state.
            if (model[i] == H || model[i] == W) model[i] = F;
          }
          break;
        }
      }
      // Runs: merged, and each byte in the model's state.
      std::vector<MapRun> runs = Runs(map);
      ASSERT_EQ(runs.front().first, 0u);
      for (size_t i = 0; i + 1 < runs.size(); ++i) {
        ASSERT_LT(runs[i].first, runs[i + 1].first);
        // The final entry is the end marker, so the comparison of neighbours stops at the last run
        // of data.
        if (i + 2 < runs.size()) {
          ASSERT_NE(runs[i].second, runs[i + 1].second) << "unmerged neighbours";
        }
        // A run holds up to the next entry's offset, which is why the marker is needed to bound
        // the last one.
        for (PRUint64 b = runs[i].first; b < runs[i + 1].first; ++b) {
          ASSERT_EQ(runs[i].second, model[b]) << b;
        }
      }
    }
    for (PRUint32 state = 1; state <= 5; ++state) {
      PRUint64 length = 0;
      ASSERT_EQ(map->GetStateLength(state, &length), NS_OK);
      EXPECT_EQ(length, PRUint64(std::count(model.begin(), model.end(), state)));
    }
    for (PRUint32 piece = 0; piece * kPiece < kLength; ++piece) {
      // Collects the states present in the piece, with the last piece cut at the file's end.
      std::set<PRUint32> seen(model.begin() + piece * kPiece,
                              model.begin() + std::min<PRUint64>(kLength, (piece + 1) * PRUint64(kPiece)));
      // The full ranking: hooked, free, written, downloaded, validated. Changing this order in the
      // map changes what callers believe of a partly filled piece.
      PRUint32 expected = seen.count(H) ? H : seen.count(F) ? F : seen.count(W) ? W : seen.count(D) ? D : OK;
      PRUint32 state = 0;
      ASSERT_EQ(map->GetPieceState(kPiece, piece, &state), NS_OK);
      EXPECT_EQ(state, expected) << "piece " << piece;
    }
  }
}

TEST(DataValidityMapFileTest, TheExampleIsWrittenReadAndReadBack) {
  filetest::TempDir dir;
  // Neither directory exists yet; the first flush has to create both.
  std::string path = dir / "sub/dir/example.ovavail";
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->Init(5000000, F), NS_OK);
  ASSERT_EQ(map->LoadFromFile(LocalFile(path)), NS_OK);  // initialised: only remembered
  ASSERT_EQ(map->SetState(0, 0, 0, 1048576, OK), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 1048576, 65536, H), NS_OK);
  ASSERT_EQ(map->Flush(), NS_OK);
  // The hooked stretch from 1048576 is saved as free and so joins the free rest, leaving two runs
  // and the marker 999 at the length.
  EXPECT_EQ(ReadFile(path),
            "<FileValidity xmlns=\"urn:Ovelandi:LocalCache.ValidityMap\"><Map>0:4,1048576:1,5000000:999</Map>"
            "</FileValidity>\n");
  // Read by a separate XML parser as well, by local name and namespace, so the file is checked as
  // XML and not just as text.
  EXPECT_EQ(Shell("xmllint --xpath \"//*[local-name()='FileValidity' and "
                "namespace-uri()='urn:Ovelandi:LocalCache.ValidityMap']/*[local-name()='Map']/text()\" '" +
                path + "'"),
            "0:4,1048576:1,5000000:999\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The file is for its owner alone, and so is the directory made for it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "sub/dir").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(iotest::TemporaryFiles(dir / "sub/dir", "example.ovavail"), 0);

  // A flush without a change leaves the file alone; a hook is no change.
  struct stat first {};
  stat(path.c_str(), &first);
  ASSERT_EQ(map->SetState(0, 0, 2000000, 10, H), NS_OK);
  ASSERT_EQ(map->Flush(), NS_OK);
  struct stat second {};
  stat(path.c_str(), &second);
  // A save that replaced the file would give it a new inode, and a rewrite in place would touch
  // the modification time.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  nsCOMPtr<V> loaded = NewValidity();
  ASSERT_EQ(loaded->LoadFromFile(LocalFile(path)), NS_OK);
  EXPECT_EQ(Runs(loaded), (std::vector<MapRun>{{0, OK}, {1048576, F}, {5000000, END}}));
  PRUint64 length = 0;
  ASSERT_EQ(loaded->GetLength(&length), NS_OK);
  // The length comes from the end marker; Init was not called on this map.
  EXPECT_EQ(length, 5000000u);

  // A null file forgets and deletes it.
  ASSERT_EQ(loaded->LoadFromFile(nullptr), NS_OK);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Without Init the map has no length to fall back on, so a missing file is an error here, while
  // the initialised map above accepted the same path before it existed.
  EXPECT_EQ(NewValidity()->LoadFromFile(LocalFile(path)), NS_ERROR_FILE_NOT_FOUND);
}

TEST(DataValidityMapFileTest, TransientStatesAreWrittenFree) {
  struct Case {
    std::vector<ovDataValidity::Run> runs;
    const char* text;
  } cases[] = {
      {{{0, F}, {10, H}, {20, W}, {30, F}, {40, END}}, "0:1,40:999"},
      {{{0, OK}, {10, D}, {20, W}, {30, END}}, "0:4,10:3,20:1,30:999"},
      {{{0, H}, {5, END}}, "0:1,5:999"},
  };
  // Hooked and written are saved as free because a later run cannot rely on them. In the first
  // case the runs at 0, 10, 20 and 30 all become state 1 and merge into one pair; in the second,
  // downloaded stays as 3.
  for (const Case& c : cases) EXPECT_EQ(ovDataValidity::FormatMap(c.runs), c.text);
}

TEST(DataValidityMapFileTest, WhatIsNoMapIsRefusedAndMovedAside) {
  const std::string kHead = "<FileValidity xmlns=\"urn:Ovelandi:LocalCache.ValidityMap\"><Map>";
  const std::string kTail = "</Map></FileValidity>\n";
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty map text", kHead + kTail},
      {"only an end marker", kHead + "0:999" + kTail},
      {"no end marker", kHead + "0:4,100:1" + kTail},
      {"not from 0", kHead + "5:4,100:999" + kTail},
      {"offsets going back", kHead + "0:4,100:1,50:4,200:999" + kTail},
      {"equal offsets", kHead + "0:4,100:1,100:4,200:999" + kTail},
      {"a transient state", kHead + "0:2,100:999" + kTail},
      {"an unknown state", kHead + "0:7,100:999" + kTail},
      {"trailing garbage", kHead + "0:4,100:999junk" + kTail},
      {"a sign", kHead + "0:4,-5:1,100:999" + kTail},
      {"an offset past 63 bits", kHead + "0:4,9223372036854775808:999" + kTail},
      {"a state past 32 bits", kHead + "0:4294967296,10:999" + kTail},
      {"another root", "<Other xmlns=\"urn:Ovelandi:LocalCache.ValidityMap\"><Map>0:4,10:999</Map></Other>\n"},
      {"another namespace", "<FileValidity xmlns=\"urn:x\"><Map>0:4,10:999</Map></FileValidity>\n"},
      {"no XML", "0:4,10:999"},
      {"cut off", (kHead + "0:4,10:999" + kTail).substr(0, 40)},
  };
  // Each case differs from a good file in one respect. The number cases are 2^63 and 2^32, one
  // past what fits, and must be refused rather than cut down to a smaller value.
  for (const Case& c : cases) {
    filetest::TempDir dir;
    std::string path = dir / "x.ovavail";
    // The unnamed stream closes at the end of the statement, so the content is on disk before the
    // map reads it.
    std::ofstream(path, std::ios::binary) << c.content;
    nsCOMPtr<V> map = NewValidity();
    EXPECT_EQ(map->LoadFromFile(LocalFile(path)), NS_ERROR_FILE_CORRUPTED) << c.what;
    PRUint32 state;
    // A refused file leaves the map as unset as before, with no half-read runs in it.
    EXPECT_EQ(map->GetState(&state), NS_ERROR_NOT_INITIALIZED) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    // The bad bytes are kept under another name, unchanged, rather than deleted.
    EXPECT_EQ(ReadFile(path + ".corrupt"), c.content) << c.what;
    // Reported once: the next set-up finds no map and starts afresh.
    EXPECT_EQ(NewValidity()->LoadFromFile(LocalFile(path)), NS_ERROR_FILE_NOT_FOUND) << c.what;
  }
  // A trailing comma is allowed: the reader never needed one after the last pair.
  filetest::TempDir dir;
  std::ofstream(dir / "ok.ovavail") << kHead << "0:4,10:1,20:999," << kTail;
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->LoadFromFile(LocalFile(dir / "ok.ovavail")), NS_OK);
  EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, OK}, {10, F}, {20, END}}));
}

// A save that fails leaves the map to be saved, and the next flush that
// can write does.
TEST(DataValidityMapFileTest, AFailedSaveIsTriedAgain) {
  filetest::TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  nsCOMPtr<V> map = NewValidity();
  ASSERT_EQ(map->Init(100, F), NS_OK);
  // A regular file stands where the directory should be. Naming the map file still succeeds, as
  // nothing is written until the flush.
  ASSERT_EQ(map->LoadFromFile(LocalFile(dir / "plain-file/inside.ovavail")), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 0, 50, OK), NS_OK);
  EXPECT_TRUE(NS_FAILED(map->Flush()));
  EXPECT_TRUE(NS_FAILED(map->Flush()));  // still to be saved
  // The new file takes over the unsaved change: the flush below writes it without another
  // SetState.
  ASSERT_EQ(map->LoadFromFile(LocalFile(dir / "good.ovavail")), NS_OK);
  ASSERT_EQ(map->Flush(), NS_OK);
  EXPECT_NE(ReadFile(dir / "good.ovavail").find("0:4,50:1,100:999"), std::string::npos);
}

TEST(DataValidityTest, TheDataLockIsHeldUntilTheWrapperGoes) {
  nsCOMPtr<V> map = NewValidity();
  nsCOMPtr<nsISupports> held;
  ASSERT_EQ(map->GetLockWrapper(getter_AddRefs(held)), NS_OK);
  std::atomic<bool> taken{false};
  // This thread has to wait in GetLockWrapper until the main thread gives up its wrapper.
  std::thread other([&] {
    nsCOMPtr<nsISupports> wrapper;
    EXPECT_EQ(map->GetLockWrapper(getter_AddRefs(wrapper)), NS_OK);
    taken = true;
  });
  // The map's own operations do not wait for the data lock.
  ASSERT_EQ(map->Init(10, F), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 0, 5, OK), NS_OK);
  // Gives the other thread time to reach the lock before the flag is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  // Dropping the last reference unlocks. It has to come before the join, which would otherwise
  // wait for a thread that waits for this lock.
  held = nullptr;
  other.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
