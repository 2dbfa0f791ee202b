// Ids from the generator over doubles of its three sources: the database
// service's counter, the user credentials' alternative name and the Peer
// adapter's own Peer resource.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "nsComponentManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovIPeerAdapter.h"
#include "ovIResourceIdGenerator.h"
#include "ovIUserCredentials.h"
#include "ovResourceErrors.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceIdNumber.h"

namespace {

// Stands in for the database service's counter. A call hands out the next number, starting at 1
// after SetUp, unless mFailure holds a failure code. In that case the code is returned at once,
// aResult is left alone and no number is used up.
class FakeCounter final : public ovIResourceIdCounter {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD NextResourceId(PRInt64* aResult) override {
    if (NS_FAILED(mFailure)) return mFailure;
    *aResult = mNext++;
    return NS_OK;
  }
  // Atomic because the thread test draws numbers from eight threads at once; the post-increment
  // then gives two concurrent calls different numbers.
  std::atomic<PRInt64> mNext{1};
  nsresult mFailure = NS_OK;

 private:
  ~FakeCounter() = default;
};
NS_IMPL_ISUPPORTS1(FakeCounter, ovIResourceIdCounter)

using restest::FakeCredentials;
using restest::FakePeerAdapter;

// The doubles are registered once for the suite and found by the generator through their contract
// ids. Tests steer them through the static pointers, so whatever a test sets is still there for
// the next one until SetUp resets it.
class ResourceIdGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    static const xmltest::ModuleRow kRows[] = {{15, ovLexicalAnalyzerConstructor},
                                               {106, ovResourceIdGeneratorConstructor}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    // The statics are plain pointers that hold no reference of their own, so the doubles live by
    // the reference their registration keeps.
    sCounter = new FakeCounter();
    sCredentials = new FakeCredentials();
    sPeers = new FakePeerAdapter();
    ASSERT_EQ(restest::RegisterDouble("@ovelandi/database/service;1", static_cast<ovIResourceIdCounter*>(sCounter)),
              NS_OK);
    ASSERT_EQ(restest::RegisterDouble("@ovelandi/security/user-credentials;1",
                                      static_cast<ovIUserCredentials*>(sCredentials)),
              NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(sPeers)), NS_OK);
  }
  // Also called by hand between table rows, which need the same starting point as a new test.
  void SetUp() override {
    sCounter->mNext = 1;
    sCounter->mFailure = NS_OK;
    sCredentials->mAltName.clear();
    sCredentials->mCertifiedWithoutName = false;
    sPeers->mPeer = nullptr;
  }
  // A fresh generator: the numbers it learnt are its own.
  static nsCOMPtr<ovIResourceIdGenerator> NewGenerator() {
    return xmltest::Create<ovIResourceIdGenerator>(OV_RESOURCEIDGENERATOR_CONTRACTID);
  }
  // Puts a new Peer resource in place on each call instead of altering the old one. Without a call
  // mPeer stays null, which is the state of having no own peer.
  static void SetAccount(PRInt64 aAccount) {
    nsCOMPtr<ovIResource> peer = new restest::FakeResource("ovelandi:5", nullptr);
    peer->SetInt64Property(nsCString("AccountUniqueId"), aAccount);
    sPeers->mPeer = peer;
  }
  // Checks the result code and returns the text. The string starts empty, so tests of a failing
  // call compare with "" to show that nothing was written.
  static std::string Global(ovIResourceIdGenerator* aGenerator, nsresult aExpected = NS_OK) {
    nsCString id;
    EXPECT_EQ(aGenerator->GenerateGlobalId(id), aExpected);
    return id.get();
  }
  static FakeCounter* sCounter;
  static FakeCredentials* sCredentials;
  static FakePeerAdapter* sPeers;
};

FakeCounter* ResourceIdGeneratorTest::sCounter = nullptr;
FakeCredentials* ResourceIdGeneratorTest::sCredentials = nullptr;
FakePeerAdapter* ResourceIdGeneratorTest::sPeers = nullptr;

TEST_F(ResourceIdGeneratorTest, IdNumbersStayWithin48Bits) {
  struct Row {
    const char* text;
    nsresult result;
    PRInt64 value;
  };
  // The largest number is 2^48 - 1 = 281474976710655, and one more is refused. The row of twenty
  // nines does not fit 64 bits either and must give the same error instead of wrapping round to a
  // small value.
  const Row kRows[] = {
      {"0", NS_OK, 0},
      {"1234", NS_OK, 1234},
      {"281474976710655", NS_OK, 281474976710655},
      {"281474976710656", OV_ERROR_RESOURCE_ID_TOO_LARGE, 7},
      {"99999999999999999999", OV_ERROR_RESOURCE_ID_TOO_LARGE, 7},
      {"", NS_ERROR_FAILURE, 7},
      {"12x", NS_ERROR_FAILURE, 7},
      {"1 2", NS_ERROR_FAILURE, 7},
      {" 12", NS_ERROR_FAILURE, 7},
      {"-", NS_ERROR_FAILURE, 7},
      {"abc", NS_ERROR_FAILURE, 7},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    ovResourceIdNumber number;
    // Starting from 7 tells a value that was left alone apart from one that a failed parse reset
    // to 0.
    ASSERT_EQ(number.Set(7), NS_OK);
    EXPECT_EQ(number.Parse(nsCString(row.text)), row.result);
    EXPECT_EQ(number.Value(), row.value) << "a failure leaves the value";
    nsCString text;
    EXPECT_EQ(number.Format(text), NS_OK);
    EXPECT_EQ(std::string(text.get()), std::to_string(row.value));
  }
  ovResourceIdNumber number;
  // Set keeps the same bound as Parse: 2^48 is refused and the new object still holds 0.
  EXPECT_EQ(number.Set(PRInt64(1) << 48), OV_ERROR_RESOURCE_ID_TOO_LARGE);
  EXPECT_EQ(number.Value(), 0);
}

TEST_F(ResourceIdGeneratorTest, GlobalIdsCarryThePeerAndAccountNumbers) {
  struct Row {
    const char* name;
    const char* altName;  // "" for no certificate
    PRInt64 account;      // -1 for no own Peer resource
    const char* first;
    nsresult result;
    bool certifiedWithoutName = false;  // a certificate whose extensions hold no name
  };
  // The parts are the number from the alternative name, the account number and the counter. With
  // "ovelandi:1234", account 77 and a first count of 1 the id is "ovelandi:1234:77:1". A source
  // that has no number yet gives 0, while a malformed name or an account that is too large fails
  // the call.
  const Row kRows[] = {
      {"registered", "ovelandi:1234", 77, "ovelandi:1234:77:1", NS_OK},
      {"certificate without alternative name", "", 77, "ovelandi:0:77:1", NS_OK, true},
      {"no certificate yet", "", 77, "ovelandi:0:77:1", NS_OK},
      {"no own peer yet", "ovelandi:1234", -1, "ovelandi:1234:0:1", NS_OK},
      {"neither", "", -1, "ovelandi:0:0:1", NS_OK},
      {"largest account", "ovelandi:9", 281474976710655, "ovelandi:9:281474976710655:1", NS_OK},
      {"account beyond 48 bits", "ovelandi:9", PRInt64(1) << 48, "", OV_ERROR_RESOURCE_ID_TOO_LARGE},
      {"alt name without colon", "ovelandi", 1, "", OV_ERROR_LEXER_PATTERN_MISMATCH},
      {"alt name without number", "ovelandi:abc", 1, "", OV_ERROR_LEXER_TOKEN_MISMATCH},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Brings the counter back to 1. The first row uses up 1, 2 and 3, so without this the second
    // row would start at 4.
    SetUp();
    sCredentials->mAltName = row.altName;
    sCredentials->mCertifiedWithoutName = row.certifiedWithoutName;
    if (row.account >= 0) SetAccount(row.account);
    nsCOMPtr<ovIResourceIdGenerator> generator = NewGenerator();
    ASSERT_TRUE(generator);
    EXPECT_EQ(Global(generator, row.result), row.first);
    if (NS_FAILED(row.result)) continue;
    // The next differs only in the counter; GenerateId is the same form.
    std::string second = row.first;
    // Replacing the last character is enough because the counter has one digit here:
    // "ovelandi:0:0:1" becomes "ovelandi:0:0:2".
    second.back() = '2';
    EXPECT_EQ(Global(generator), second);
    nsCString id;
    ASSERT_EQ(generator->GenerateId(id), NS_OK);
    second.back() = '3';
    EXPECT_EQ(std::string(id.get()), second);
  }
}

// Two users who made ids before registering must not share "ovelandi:0:0:N"
// for ever: a number still 0 is asked for again.
TEST_F(ResourceIdGeneratorTest, NumbersNotKnownYetAreAskedAgain) {
  // One generator serves the whole test, since the numbers it has learnt are the state being
  // checked.
  nsCOMPtr<ovIResourceIdGenerator> generator = NewGenerator();
  EXPECT_EQ(Global(generator), "ovelandi:0:0:1");
  sCredentials->mAltName = "ovelandi:42";
  EXPECT_EQ(Global(generator), "ovelandi:42:0:2");
  SetAccount(9);
  EXPECT_EQ(Global(generator), "ovelandi:42:9:3");
  // Once known they stay, whatever the sources say later.
  sCredentials->mAltName = "ovelandi:43";
  // Both sources now give other numbers, 43 and 10, yet the id keeps 42 and 9 and only the counter
  // moves on to 4.
  SetAccount(10);
  EXPECT_EQ(Global(generator), "ovelandi:42:9:4");
}

TEST_F(ResourceIdGeneratorTest, LocalIdsAndCounterFailures) {
  nsCOMPtr<ovIResourceIdGenerator> generator = NewGenerator();
  nsCString id;
  ASSERT_EQ(generator->GenerateLocalId(id), NS_OK);
  EXPECT_STREQ(id.get(), "ovelandi:1");
  // The bound holds for the counter too. The local call draws 2^48 and the global call the number
  // after it, and both are refused.
  sCounter->mNext = PRInt64(1) << 48;
  EXPECT_EQ(generator->GenerateLocalId(id), OV_ERROR_RESOURCE_ID_TOO_LARGE);
  EXPECT_EQ(Global(generator, OV_ERROR_RESOURCE_ID_TOO_LARGE), "");
  // The counter's own error code has to reach the caller unchanged.
  sCounter->mFailure = NS_ERROR_FILE_ACCESS_DENIED;
  EXPECT_EQ(generator->GenerateLocalId(id), NS_ERROR_FILE_ACCESS_DENIED);
}

// Ids made at once on many threads are all different.
TEST_F(ResourceIdGeneratorTest, IdsMadeOnManyThreadsAreUnique) {
  sCredentials->mAltName = "ovelandi:3";
  SetAccount(4);
  nsCOMPtr<ovIResourceIdGenerator> generator = NewGenerator();
  constexpr int kThreads = 8, kIds = 500;
  std::vector<std::vector<std::string>> made(kThreads);
  // Holds the threads back until all have been started, so that their calls overlap instead of
  // running one thread after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds as the threads are joined before those locals end. A thread appends
    // only to its own made[t], so the vectors need no lock.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kIds; ++i) {
        nsCString id;
        // Odd threads make global ids and even ones local ids, both from the one counter. A failed
        // call adds nothing and shows up later as a size below 500.
        if (NS_SUCCEEDED(t % 2 ? generator->GenerateGlobalId(id) : generator->GenerateLocalId(id)))
          made[t].push_back(id.get());
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> numbers;
  for (const auto& ids : made) {
    EXPECT_EQ(ids.size(), size_t(kIds));
    // Only the text after the last colon is compared, so "ovelandi:3:4:17" and "ovelandi:17" would
    // count as the same number. The set must therefore reach 8 * 500 = 4000 entries across both
    // forms.
    for (const std::string& id : ids) numbers.insert(id.substr(id.rfind(':') + 1));
  }
  EXPECT_EQ(numbers.size(), size_t(kThreads * kIds));
}

}  // namespace
