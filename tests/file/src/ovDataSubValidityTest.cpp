/*
 * Exercises a window onto part of a larger validity map. Reads through the window are shifted and
 * cut to it, changes made in the parent reach the window's listeners in window offsets, and
 * changes made through the window must leave the parent's other bytes alone. The fixture builds a
 * parent and a window for each test, and the tests then act on one side and read the result on the
 * other.
 */
#include "FileTestSupport.h"
#include "nsMemory.h"
#include "ovIXmlDocument.h"
#include "ovIDataSubValidity.h"
#include "ovIDataValidityListener.h"

using filetest::NewValidity;
using filetest::Runs;
using MapRun = std::pair<PRUint64, PRUint32>;
using RangeList = std::vector<std::pair<PRUint64, PRUint64>>;
using V = ovIDataValidity;

namespace {

constexpr PRUint32 F = V::STATE_FREE, H = V::STATE_HOOKED, OK = V::STATE_VALIDATED, END = V::STATE_END;

class Recorder final : public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                               PRUint32 aState) override {
    mChanges.push_back({aOffset, aLength});
    mFrom = aValidity;
    return NS_OK;
  }
  std::vector<std::pair<PRUint64, PRUint64>> mChanges;
  // Held without a reference and used just to compare identity, so nothing may be called through
  // it once the map has gone.
  ovIDataValidity* mFrom = nullptr;

 private:
  ~Recorder() = default;
};
NS_IMPL_ISUPPORTS(Recorder, ovIDataValidityListener)

// The window (100, 50) on a map of 1000 bytes validated from 120.
class DataSubValidityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mParent = NewValidity();
    ASSERT_EQ(mParent->Init(1000, F), NS_OK);
    // Window bytes 0..19 are free and 20..49 validated, as the parent's 120 is the window's 20.
    ASSERT_EQ(mParent->SetState(0, 0, 120, 880, OK), NS_OK);
    ASSERT_EQ(mParent->CreateSubValidity(100, 50, getter_AddRefs(mWindow)), NS_OK);
  }
  // Copies the two parallel arrays into pairs and frees them. The outputs start as null and 0, so
  // a refused call that leaves them alone reads as an empty list; aResult tells that from a true
  // empty answer.
  std::vector<std::pair<PRUint64, PRUint64>> RangesOf(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState,
                                                    nsresult* aResult = nullptr) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    nsresult rv = mWindow->GetRanges(aOffset, aLength, aState, &offsets, &lengths, &count);
    if (aResult) *aResult = rv;
    std::vector<std::pair<PRUint64, PRUint64>> out;
    for (PRUint32 i = 0; i < count; ++i) out.emplace_back(offsets[i], lengths[i]);
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
    return out;
  }
  nsCOMPtr<V> mParent;
  nsCOMPtr<V> mWindow;
};



TEST_F(DataSubValidityTest, AWindowSeesItsBytesFromZero) {
  EXPECT_EQ(RangesOf(0, 50, OK), (RangeList{{20, 30}}));
  PRUint32 state = 0;
  ASSERT_EQ(mWindow->GetState(&state), NS_OK);
  EXPECT_EQ(state, V::STATE_MIXED);
  PRUint64 length = 0;
  ASSERT_EQ(mWindow->GetStateLength(F, &length), NS_OK);
  EXPECT_EQ(length, 20u);
  nsresult rv;
  EXPECT_EQ(RangesOf(40, 20, F, &rv), RangeList{});  // cut to (40, 10)
  EXPECT_EQ(rv, NS_OK);
  // A start equal to the window's length is accepted and finds nothing, while 60 lies past the end
  // and is refused.
  EXPECT_EQ(RangesOf(50, 5, F, &rv), RangeList{});
  EXPECT_EQ(rv, NS_OK);
  RangesOf(60, 1, F, &rv);
  EXPECT_EQ(rv, NS_ERROR_INVALID_ARG);
  ASSERT_EQ(mWindow->GetLength(&length), NS_OK);
  EXPECT_EQ(length, 50u);
  nsCOMPtr<ovIDataSubValidity> sub = do_QueryInterface(mWindow);
  ASSERT_TRUE(sub);
  PRUint64 offset = 0;
  ASSERT_EQ(sub->GetOffset(&offset), NS_OK);
  EXPECT_EQ(offset, 100u);
}

TEST_F(DataSubValidityTest, ChangesReachTheWindowsListenersClipped) {
  nsCOMPtr<Recorder> recorder = new Recorder();
  ASSERT_EQ(mWindow->AddListener(recorder), NS_OK);
  ASSERT_EQ(mParent->SetState(0, 0, 0, 100, F), NS_OK);  // bytes 0..99: outside
  EXPECT_TRUE(recorder->mChanges.empty());
  ASSERT_EQ(mParent->SetState(0, 0, 90, 40, H), NS_OK);  // 90..129
  // Parent bytes 90..129 meet the window 100..149 in 100..129, which the window tells as offset 0,
  // length 30.
  EXPECT_EQ(recorder->mChanges, (RangeList{{0, 30}}));
  EXPECT_EQ(recorder->mFrom, mWindow.get());
  // The last listener gone, the parent lets go of the window.
  ASSERT_EQ(mWindow->RemoveListener(recorder), NS_OK);
  ASSERT_EQ(mParent->SetState(0, 0, 90, 40, OK), NS_OK);
  EXPECT_EQ(recorder->mChanges.size(), 1u);
  EXPECT_EQ(mWindow->AddListener(nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(DataSubValidityTest, WindowsOfWindowsAndResets) {
  nsCOMPtr<V> inner;
  ASSERT_EQ(mWindow->CreateSubValidity(10, 20, getter_AddRefs(inner)), NS_OK);
  nsCOMPtr<ovIDataSubValidity> sub = do_QueryInterface(inner);
  PRUint64 offset = 0;
  ASSERT_EQ(sub->GetOffset(&offset), NS_OK);
  // Counted from the outermost map: 100 for the first window plus 10 for the inner one.
  EXPECT_EQ(offset, 110u);
  EXPECT_EQ(mWindow->CreateSubValidity(0, 51, getter_AddRefs(inner)), NS_ERROR_INVALID_ARG);

  ASSERT_EQ(mWindow->Reset(50, F), NS_OK);  // frees exactly the parent's 100..149
  EXPECT_EQ(Runs(mParent), (std::vector<MapRun>{{0, F}, {150, OK}, {1000, END}}));
  // A reset must name the window's own length: 40 is refused where 50 was accepted.
  EXPECT_EQ(mWindow->Reset(40, F), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIXmlDocument> none;
  EXPECT_EQ(mWindow->SaveToDocument(none), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mWindow->LoadFromFile(nullptr), NS_OK);
  EXPECT_EQ(mParent->CreateSubValidity(990, 11, getter_AddRefs(inner)), NS_ERROR_INVALID_ARG);
}

// A window's changes stay inside it: the neighbouring file's bytes are
// not its to change.
TEST_F(DataSubValidityTest, SetStateStaysInsideTheWindow) {
  std::vector<MapRun> before = Runs(mParent);
  EXPECT_EQ(mWindow->SetState(0, 0, 40, 20, H), NS_ERROR_INVALID_ARG);
  // Piece 5 of 10 bytes starts at 50, already the window's end.
  EXPECT_EQ(mWindow->SetState(10, 5, 0, 1, H), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(Runs(mParent), before);
  ASSERT_EQ(mWindow->SetState(0, 0, 40, 10, H), NS_OK);
  EXPECT_EQ(Runs(mParent), (std::vector<MapRun>{{0, F}, {120, OK}, {140, H}, {150, OK}, {1000, END}}));
  // The last piece of the window (32..49) is cut at the window's end.
  ASSERT_EQ(mWindow->SetPieceState(32, 1, F), NS_OK);
  // Piece 1 covers window bytes 32..63, cut to 32..49, so the parent's 132..149 turn free and the
  // hooked run from 140 is overwritten.
  EXPECT_EQ(Runs(mParent), (std::vector<MapRun>{{0, F}, {120, OK}, {132, F}, {150, OK}, {1000, END}}));
  EXPECT_EQ(mWindow->ReleaseHooks(40, 11), NS_ERROR_INVALID_ARG);
  // The all-ones length is accepted although 40 + 11 was refused, so a caller can release
  // everything without knowing the length.
  ASSERT_EQ(mWindow->ReleaseHooks(0, ~PRUint64(0)), NS_OK);
}

}  // namespace
