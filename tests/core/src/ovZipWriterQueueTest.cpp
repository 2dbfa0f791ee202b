// The zip writer's queue on the main thread's event loop: what completes
// inside RunQueue, what waits for the pump, failures reported only to the
// observer, and queued work giving the bytes of the direct calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamsTestSupport.h"
#include "ZipTestSupport.h"
#include "nsISupportsImpl.h"
#include "nsIZipEntry.h"

using streamstest::LocalFile;
using streamstest::NoiseBytes;
using streamstest::PumpMainUntil;
using streamstest::ReadFile;
using streamstest::ScratchDir;
using streamstest::TextBytes;
using streamstest::WriteFile;
using ziptest::AddBytes;
using ziptest::ExpectPeersAccept;
using ziptest::Extracted;
using ziptest::OpenArchive;

namespace {

// Runs queued additions and deletions and watches them through an observer that logs its
// callbacks. Work is queued first, RunQueue starts it, and the test then either checks the log at
// once or pumps the main loop until the log ends in "stop". Where a queued result is compared with
// a direct one, both archives are built from the same data and read back only after their writers
// have closed.
constexpr PRInt32 kCreate = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;
constexpr PRInt32 kEdit = PR_RDWR;

// Records callbacks in order, so a test can tell a missing, repeated or misplaced one from the
// expected start and stop. The two context pointers hold no reference and serve only for comparing
// identity.
class Observer final : public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) override {
    mEvents.push_back("start");
    mContext = aContext;
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports* aContext, nsresult aStatus) override {
    mEvents.push_back("stop");
    mStatus = aStatus;
    mStopContext = aContext;
    return NS_OK;
  }
  // Looks at the last event only, so an observer that has already stopped once satisfies a pump
  // immediately. Use a new observer for each run that is waited for.
  bool Stopped() const { return !mEvents.empty() && mEvents.back() == "stop"; }
  std::vector<std::string> mEvents;
  // Starts as a failure so that a run which never reports its end cannot pass for NS_OK.
  nsresult mStatus = NS_ERROR_UNEXPECTED;
  nsISupports* mContext = nullptr;
  nsISupports* mStopContext = nullptr;

 private:
  // Private because the object is reference counted: Release deletes it, and nobody can put one on
  // the stack.
  ~Observer() = default;
};
NS_IMPL_ISUPPORTS(Observer, nsIRequestObserver)

const std::vector<std::string> kStartStop = {"start", "stop"};

TEST(ZipWriterQueue, AnEmptyQueueStartsAndStopsAtOnce) {
  ScratchDir dir;
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(dir / "e.zip", kCreate);
  nsRefPtr<Observer> observer = new Observer();
  nsRefPtr<Observer> context = new Observer();
  ASSERT_EQ(zip->RunQueue(observer, context), NS_OK);
  EXPECT_EQ(observer->mEvents, kStartStop);
  EXPECT_EQ(observer->mStatus, NS_OK);
  EXPECT_EQ(observer->mContext, static_cast<nsISupports*>(context.get()));
  EXPECT_EQ(observer->mStopContext, static_cast<nsISupports*>(context.get()));
  nsCOMPtr<ovIZipWriter> closed = new ovZipWriter();
  EXPECT_EQ(closed->RunQueue(observer, nullptr), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(closed->QueueEntryDeletion(nsCString("x")), NS_ERROR_NOT_INITIALIZED);
  // A null file is refused while queueing, whereas a file that merely does not exist is noticed
  // only when its item runs, as the next test shows.
  EXPECT_EQ(zip->QueueFileEntry(nsCString("x"), nullptr, 0), NS_ERROR_NULL_POINTER);
}

TEST(ZipWriterQueue, AMissingFileStopsTheQueueAndLeavesTheRest) {
  ScratchDir dir;
  WriteFile(dir / "later", "later bytes");
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(dir / "m.zip", kCreate);
  ASSERT_EQ(zip->QueueFileEntry(nsCString("gone"), LocalFile(dir / "missing"), 0), NS_OK);
  ASSERT_EQ(zip->QueueFileEntry(nsCString("later"), LocalFile(dir / "later"), 0), NS_OK);
  nsRefPtr<Observer> observer = new Observer();
  // RunQueue itself returns NS_OK although its first item fails. The error reaches the caller
  // through OnStopRequest alone, and here before the call returns.
  ASSERT_EQ(zip->RunQueue(observer, nullptr), NS_OK);
  EXPECT_EQ(observer->mEvents, kStartStop);
  EXPECT_EQ(observer->mStatus, NS_ERROR_FILE_NOT_FOUND);
  // The item after it is still queued; a later run adds it.
  nsRefPtr<Observer> again = new Observer();
  // The failed item has left the queue, otherwise this run would stop at "gone" again with
  // NS_ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(zip->RunQueue(again, nullptr), NS_OK);
  ASSERT_TRUE(PumpMainUntil([&] { return again->Stopped(); }));
  EXPECT_EQ(again->mStatus, NS_OK);
  PRBool has = PR_FALSE;
  zip->ContainsEntry(nsCString("later"), &has);
  EXPECT_TRUE(has);
  ASSERT_EQ(zip->Close(), NS_OK);
  EXPECT_EQ(Extracted(dir / "m.zip", "later"), "later bytes");
}

TEST(ZipWriterQueue, DirectoriesAndTheLastEntryAreDoneInsideRunQueue) {
  ScratchDir dir;
  streamstest::RunCommand("mkdir -p " + streamstest::Quoted(dir / "sub"));
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(dir / "s.zip", kCreate);
  AddBytes(zip, "a", "a");
  AddBytes(zip, "last", "z");
  // "last" is stored behind "a" with nothing after it, so its deletion has no bytes to move. A
  // deletion in the middle needs the event loop.
  ASSERT_EQ(zip->QueueEntryDeletion(nsCString("last")), NS_OK);
  ASSERT_EQ(zip->QueueFileEntry(nsCString("sub"), LocalFile(dir / "sub"), 0), NS_OK);
  nsRefPtr<Observer> observer = new Observer();
  ASSERT_EQ(zip->RunQueue(observer, nullptr), NS_OK);
  // No event was handled: both steps ran within the call.
  EXPECT_EQ(observer->mEvents, kStartStop);
  EXPECT_EQ(observer->mStatus, NS_OK);
  // Set to the opposite of the expected answer, so the check fails if ContainsEntry leaves it
  // untouched. The same holds for the second query, which starts from false.
  PRBool has = PR_TRUE;
  zip->ContainsEntry(nsCString("last"), &has);
  EXPECT_FALSE(has);
  zip->ContainsEntry(nsCString("sub/"), &has);
  EXPECT_TRUE(has);
  ASSERT_EQ(zip->Close(), NS_OK);
  ExpectPeersAccept(dir / "s.zip");
}

TEST(ZipWriterQueue, QueuedWorkGivesTheBytesOfTheDirectCalls) {
  ScratchDir dir;
  WriteFile(dir / "one", TextBytes(30000, 1));
  WriteFile(dir / "two", NoiseBytes(50000, 2));
  WriteFile(dir / "three", TextBytes(7000, 3));
  // An ASSERT that fails in this lambda leaves only the lambda. The test goes on to the comparison
  // below, which may then fail as a consequence.
  auto build = [&](const std::string& aPath, bool aQueued) {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(aPath, kCreate);
    const char* names[] = {"one", "two", "three"};
    PRInt32 levels[] = {6, 0, 1};
    if (!aQueued) {
      for (int k = 0; k < 3; ++k) {
        nsCOMPtr<nsIZipEntry> entry;
        ASSERT_EQ(zip->AddFileEntry(nsCString(names[k]), LocalFile(dir / names[k]), levels[k], getter_AddRefs(entry)),
                  NS_OK);
      }
      ASSERT_EQ(zip->DeleteEntry(nsCString("two")), NS_OK);
    } else {
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(zip->QueueFileEntry(nsCString(names[k]), LocalFile(dir / names[k]), levels[k]), NS_OK);
      // Queued before "two" is in the archive. The name has to exist only when the deletion's turn
      // comes, after the three additions, so the order of queueing matters.
      ASSERT_EQ(zip->QueueEntryDeletion(nsCString("two")), NS_OK);
      nsRefPtr<Observer> observer = new Observer();
      ASSERT_EQ(zip->RunQueue(observer, nullptr), NS_OK);
      // While a queued addition runs, direct changes wait and queueing goes on.
      PRBool busy = PR_FALSE;
      zip->GetBusy(&busy);
      EXPECT_TRUE(busy);
      nsCOMPtr<nsIZipEntry> entry;
      EXPECT_EQ(zip->AddFileEntry(nsCString("x"), LocalFile(dir / "one"), 0, getter_AddRefs(entry)),
                NS_ERROR_IN_PROGRESS);
      // The refused call gets the observer of the running queue. The later comparison with one
      // start and one stop also proves that the refusal sent it no callbacks.
      EXPECT_EQ(zip->RunQueue(observer, nullptr), NS_ERROR_IN_PROGRESS);
      ASSERT_TRUE(PumpMainUntil([&] { return observer->Stopped(); }));
      EXPECT_EQ(observer->mStatus, NS_OK);
      EXPECT_EQ(observer->mEvents, kStartStop);
    }
    ASSERT_EQ(zip->Close(), NS_OK);
  };
  build(dir / "direct.zip", false);
  build(dir / "queued.zip", true);
  EXPECT_EQ(ReadFile(dir / "queued.zip"), ReadFile(dir / "direct.zip"));
  ExpectPeersAccept(dir / "queued.zip");
  EXPECT_EQ(Extracted(dir / "queued.zip", "three"), TextBytes(7000, 3));
}

TEST(ZipWriterQueue, AQueuedDeletionOfTheMiddleMatchesDeleteEntry) {
  ScratchDir dir;
  // The writer is closed by its release at the end of the lambda, so both archives are complete on
  // disk before they are opened again.
  auto three = [&](const std::string& aPath) {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(aPath, kCreate);
    AddBytes(zip, "first", "1");
    AddBytes(zip, "middle", NoiseBytes(40000, 4));
    AddBytes(zip, "third", TextBytes(9000), 9);
  };
  three(dir / "direct.zip");
  three(dir / "queued.zip");
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(dir / "direct.zip", kEdit);
    ASSERT_EQ(zip->DeleteEntry(nsCString("middle")), NS_OK);
  }
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(dir / "queued.zip", kEdit);
    ASSERT_EQ(zip->QueueEntryDeletion(nsCString("middle")), NS_OK);
    nsRefPtr<Observer> observer = new Observer();
    ASSERT_EQ(zip->RunQueue(observer, nullptr), NS_OK);
    EXPECT_FALSE(observer->Stopped());  // the move runs on the event loop
    ASSERT_TRUE(PumpMainUntil([&] { return observer->Stopped(); }));
    EXPECT_EQ(observer->mStatus, NS_OK);
  }
  // Must follow the block above: the writer is released there, and only then is the edited archive
  // the one at this path.
  EXPECT_EQ(ReadFile(dir / "queued.zip"), ReadFile(dir / "direct.zip"));
  ExpectPeersAccept(dir / "queued.zip");
}

}  // namespace
