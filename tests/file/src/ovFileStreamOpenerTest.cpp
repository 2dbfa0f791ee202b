// The file stream opener over real files: streams before and after the
// file is set, folders made on demand, no truncation, modes, moves onto
// free and taken names and failed moves, and moves racing opens and the
// owner's own work under its lock.
#include <prthread.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "FileTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsISeekableStream.h"
#include "ovILocalFileStreamOpener.h"

namespace filetest {
namespace {

nsCOMPtr<ovILocalFileStreamOpener> NewOpener(OwnerLock* aLock) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<ovILocalFileStreamOpener> opener = do_CreateInstance(OV_FILESTREAMOPENER_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  if (opener && aLock) {
    EXPECT_EQ(opener->SetLockWrapper(aLock->Wrapper()), NS_OK);
  }
  return opener;
}

std::string ReadAll(nsIInputStream* aStream) {
  std::string out;
  char buf[4096];
  PRUint32 n = 0;
  while (NS_SUCCEEDED(aStream->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

std::string ReadThrough(ovIFileStreamOpener* aOpener, nsresult* aResult = nullptr) {
  nsCOMPtr<nsIInputStream> in;
  nsresult rv = aOpener->OpenInputStream(getter_AddRefs(in));
  if (aResult) *aResult = rv;
  if (NS_FAILED(rv)) return "<" + std::to_string(unsigned(rv)) + ">";
  std::string bytes = ReadAll(in);
  in->Close();
  return bytes;
}

void WriteThrough(ovIFileStreamOpener* aOpener, PRInt64 aAt, const std::string& aBytes) {
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(aOpener->OpenOutputStream(getter_AddRefs(out)), NS_OK);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(out);
  ASSERT_TRUE(seekable);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, aAt), NS_OK);
  PRUint32 written = 0;
  ASSERT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  EXPECT_EQ(written, aBytes.size());
  ASSERT_EQ(out->Close(), NS_OK);
}

TEST(FileStreamOpener, RefusesWhatItLacks) {
  TempDir dir;
  OwnerLock lock;
  nsCOMPtr<ovILocalFileStreamOpener> bare = NewOpener(nullptr);
  nsCOMPtr<ovIAutoLockWrapper> wrapper;
  EXPECT_EQ(bare->GetLockWrapper(getter_AddRefs(wrapper)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(Logged("datacache", "NS_ENSURE_TRUE(mLockWrapper) failed").empty());
  // No wrapper, so no lock to hold while the file changes.
  EXPECT_EQ(bare->SetFile(LocalFile(dir / "data")), NS_ERROR_NOT_INITIALIZED);

  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(opener->OpenInputStream(getter_AddRefs(in)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(opener->OpenOutputStream(getter_AddRefs(out)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(opener->MoveTo(LocalFile(dir / "final")), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(Logged("datacache", "NS_ENSURE_TRUE(mFile) failed").empty());
  EXPECT_FALSE(in || out);
  EXPECT_FALSE(Exists(dir / "final"));

  WriteFile(dir / "data", "payload");
  ASSERT_EQ(opener->SetFile(LocalFile(dir / "data")), NS_OK);
  EXPECT_EQ(opener->MoveTo(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(Logged("datacache", "NS_ENSURE_TRUE(destFile) failed").empty());
  EXPECT_EQ(ReadFile(dir / "data"), "payload");
  EXPECT_EQ(ReadThrough(opener), "payload");
}

TEST(FileStreamOpener, LockWrapperIsTheOwners) {
  OwnerLock lock;
  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  nsCOMPtr<ovIAutoLockWrapper> wrapper;
  ASSERT_EQ(opener->GetLockWrapper(getter_AddRefs(wrapper)), NS_OK);
  EXPECT_EQ(wrapper.get(), lock.Wrapper());

  // A wrapper without a lock: its GetLock failure comes back and the
  // wrapper set before stays.
  nsCOMPtr<ovIAutoLockWrapper> empty = do_CreateInstance(OV_AUTOLOCKWRAPPER_CONTRACTID);
  ASSERT_TRUE(empty);
  EXPECT_EQ(opener->SetLockWrapper(empty), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(opener->GetLockWrapper(getter_AddRefs(wrapper)), NS_OK);
  EXPECT_EQ(wrapper.get(), lock.Wrapper());

  EXPECT_EQ(opener->SetLockWrapper(nullptr), NS_OK);
  EXPECT_EQ(opener->GetLockWrapper(getter_AddRefs(wrapper)), NS_ERROR_NOT_AVAILABLE);
}

TEST(FileStreamOpener, OutputMakesFoldersAndNeverTruncates) {
  TempDir dir;
  OwnerLock lock;
  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  const std::string path = dir / "a/b/data.ovtemp";
  ASSERT_EQ(opener->SetFile(LocalFile(path)), NS_OK);
  nsresult rv = NS_OK;
  EXPECT_EQ(ReadThrough(opener, &rv), "<" + std::to_string(unsigned(NS_ERROR_FILE_NOT_FOUND)) + ">");

  ASSERT_NO_FATAL_FAILURE(WriteThrough(opener, 0, "hello world"));
  EXPECT_EQ(ModeOf(dir / "a"), 0700);
  EXPECT_EQ(ModeOf(dir / "a/b"), 0700);
  EXPECT_EQ(ModeOf(path), 0600);
  // The folder exists now; a later piece lands inside the data.
  ASSERT_NO_FATAL_FAILURE(WriteThrough(opener, 0, "J"));
  ASSERT_NO_FATAL_FAILURE(WriteThrough(opener, 20, "!"));
  EXPECT_EQ(ReadFile(path), std::string("Jello world") + std::string(9, '\0') + "!");
  EXPECT_EQ(ReadThrough(opener), ReadFile(path));
  EXPECT_FALSE(Logged("datacache", "Opening output stream for file " + path + " finished").empty());
  EXPECT_FALSE(Logged("datacache", "Opening input stream for file " + path + " started").empty());
}

struct MoveCase {
  const char* name;
  const char* destination;  // relative to the folder
  const char* taken[2];     // existing files of those names, or null
  const char* landed;       // where the data ends up
};

class FileStreamOpenerMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(FileStreamOpenerMove, MovesAndServesTheMovedFile) {
  const MoveCase& c = GetParam();
  TempDir dir;
  OwnerLock lock;
  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  for (const char* taken : c.taken)
    if (taken) WriteFile(dir / taken, "someone else's");
  ASSERT_EQ(opener->SetFile(LocalFile(dir / "part.ovtemp")), NS_OK);
  ASSERT_NO_FATAL_FAILURE(WriteThrough(opener, 0, "downloaded"));

  nsCOMPtr<nsILocalFile> destination = LocalFile(dir / c.destination);
  ASSERT_EQ(opener->MoveTo(destination), NS_OK);
  EXPECT_EQ(PathOf(destination), dir / c.landed);
  EXPECT_FALSE(Exists(dir / "part.ovtemp"));
  EXPECT_EQ(ReadFile(dir / c.landed), "downloaded");
  EXPECT_EQ(ModeOf(dir / c.landed), 0600);
  for (const char* taken : c.taken) {
    if (taken) {
      EXPECT_EQ(ReadFile(dir / taken), "someone else's");
    }
  }
  EXPECT_EQ(ReadThrough(opener), "downloaded");
  ASSERT_NO_FATAL_FAILURE(WriteThrough(opener, 0, "D"));
  EXPECT_EQ(ReadFile(dir / c.landed), "Downloaded");
  EXPECT_FALSE(Logged("datacache", "Moving file " + (dir / "part.ovtemp") + " to " + (dir / c.landed) + " finished")
                   .empty());
}

INSTANTIATE_TEST_SUITE_P(Names, FileStreamOpenerMove,
                         ::testing::Values(MoveCase{"Free", "Trip/photo.jpg", {nullptr, nullptr}, "Trip/photo.jpg"},
                                           MoveCase{"Taken", "photo.jpg", {"photo.jpg", nullptr}, "photo-1.jpg"},
                                           MoveCase{"TakenTwice", "photo.jpg", {"photo.jpg", "photo-1.jpg"},
                                                    "photo-2.jpg"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

TEST(FileStreamOpener, FailedMoveKeepsTheData) {
  TempDir dir;
  OwnerLock lock;
  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  WriteFile(dir / "part.ovtemp", "downloaded");
  WriteFile(dir / "plain", "a file, not a folder");
  ASSERT_EQ(opener->SetFile(LocalFile(dir / "part.ovtemp")), NS_OK);
  // No name can be reserved under a file.
  EXPECT_NE(opener->MoveTo(LocalFile(dir / "plain/photo.jpg")), NS_OK);
  EXPECT_EQ(ReadThrough(opener), "downloaded");

  // The name is reserved but the rename fails (the data is gone): the
  // reserved empty file is not left behind as if it were the download.
  nsCOMPtr<ovILocalFileStreamOpener> lost = NewOpener(&lock);
  ASSERT_EQ(lost->SetFile(LocalFile(dir / "missing.ovtemp")), NS_OK);
  EXPECT_NE(lost->MoveTo(LocalFile(dir / "final.jpg")), NS_OK);
  EXPECT_FALSE(Exists(dir / "final.jpg"));
  EXPECT_EQ(ReadFile(dir / "part.ovtemp"), "downloaded");
}

// Onto a name the caller reserved: the reservation is replaced, or made
// again when it went; a name that cannot take the file leaves the data
// served where it was and the reservation to its caller.
TEST(FileStreamOpener, MoveOntoReplacesTheCallersReservation) {
  TempDir dir;
  OwnerLock lock;
  struct Case {
    const char* name;
    bool reservedFile;  // an empty file stands under the name
  };
  for (const Case& c : {Case{"reserved", true}, Case{"reservation gone", false}}) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
    WriteFile(dir / "part.ovtemp", "downloaded");
    if (c.reservedFile) WriteFile(dir / "photo.jpg", "");
    ASSERT_EQ(opener->SetFile(LocalFile(dir / "part.ovtemp")), NS_OK);
    nsCOMPtr<nsILocalFile> reserved = LocalFile(dir / "photo.jpg");
    ASSERT_EQ(opener->MoveOnto(reserved), NS_OK);
    EXPECT_EQ(PathOf(reserved), dir / "photo.jpg") << "no variant is taken";
    EXPECT_FALSE(Exists(dir / "photo-1.jpg"));
    EXPECT_FALSE(Exists(dir / "part.ovtemp"));
    EXPECT_EQ(ReadFile(dir / "photo.jpg"), "downloaded");
    EXPECT_EQ(ReadThrough(opener), "downloaded");
    std::filesystem::remove(dir / "photo.jpg");
  }

  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  EXPECT_EQ(opener->MoveOnto(LocalFile(dir / "final")), NS_ERROR_NOT_AVAILABLE);
  WriteFile(dir / "part.ovtemp", "downloaded");
  ASSERT_EQ(opener->SetFile(LocalFile(dir / "part.ovtemp")), NS_OK);
  EXPECT_EQ(opener->MoveOnto(nullptr), NS_ERROR_NULL_POINTER);
  std::filesystem::create_directories(dir / "taken.jpg");
  WriteFile(dir / "taken.jpg/inside", "x");
  EXPECT_NE(opener->MoveOnto(LocalFile(dir / "taken.jpg")), NS_OK);
  EXPECT_EQ(ReadFile(dir / "part.ovtemp"), "downloaded");
  EXPECT_EQ(ReadThrough(opener), "downloaded");
  EXPECT_EQ(ReadFile(dir / "taken.jpg/inside"), "x");
}

// Moves back and forth between two names while other threads open and
// read, and the owner looks at the folder under its lock: the owner must
// never see both names (the move holds its lock from reserving the name
// to the rename), and every reader opens the data, never the empty name
// reserved for the move nor a name already moved away.
TEST(FileStreamOpener, MovesRaceOpensAndTheOwner) {
  TempDir dir;
  OwnerLock lock;
  nsCOMPtr<ovILocalFileStreamOpener> opener = NewOpener(&lock);
  const std::string names[2] = {dir / "one.bin", dir / "two.bin"};
  const std::string data(3000, 'x');
  WriteFile(names[0], data);
  ASSERT_EQ(opener->SetFile(LocalFile(names[0])), NS_OK);

  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0}, ownerSawBoth{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        nsresult rv = NS_OK;
        std::string got = ReadThrough(opener, &rv);
        if (NS_SUCCEEDED(rv)) {
          ++reads;
          if (got != data) ++badReads;
        } else {
          ++badReads;
        }
      }
    });
  }
  std::thread owner([&] {
    while (!stop) {
      PR_Lock(lock.Lock());
      if (Exists(names[0]) == Exists(names[1])) ++ownerSawBoth;
      PR_Unlock(lock.Lock());
    }
  });
  int failedMoves = 0;
  for (int i = 0; i < 400 && !failedMoves; ++i) {
    if (opener->MoveTo(LocalFile(names[(i + 1) % 2])) != NS_OK) ++failedMoves;
  }
  stop = true;
  for (auto& t : readers) t.join();
  owner.join();
  EXPECT_EQ(failedMoves, 0);
  EXPECT_EQ(badReads, 0);
  EXPECT_EQ(ownerSawBoth, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(ReadFile(names[0]), data);
  EXPECT_FALSE(Exists(names[1]));
}

}  // namespace
}  // namespace filetest
