// Bencoded components shared between threads: every operation under the
// component's lock, and nested copies that never hold two locks at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BencodedTestSupport.h"

using corevalues::Bytes;
using corevalues::NewDict;
using corevalues::NewList;
using corevalues::Reader;

namespace {

// Two dictionaries set into each other from two threads at once: each
// serializes the other before taking its own lock, so neither waits for
// the other.
TEST(BencodedConcurrency, DictionariesSetIntoEachOtherDoNotDeadlock) {
  auto a = NewDict();
  auto b = NewDict();
  ASSERT_EQ(a->SetInt64(nsCString("a"), 1), NS_OK);
  ASSERT_EQ(b->SetInt64(nsCString("b"), 2), NS_OK);
  std::atomic<int> failures{0};
  auto run = [&](ovIBencodedDictionaryMutable* aTarget, ovIBencodedDictionaryMutable* aSource) {
    for (int i = 0; i < 300; ++i) {
      // Keep the nesting shallow: each round replaces the previous copy.
      if (NS_FAILED(aTarget->SetDictionary(nsCString("other"), Reader(aSource)))) ++failures;
      if (NS_FAILED(aTarget->SetDictionary(nsCString("other"), Reader(NewDict())))) ++failures;
    }
  };
  std::thread t1(run, a.get(), b.get());
  std::thread t2(run, b.get(), a.get());
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Bytes(a.get()), "d1:ai1e5:otherdee");
  EXPECT_EQ(Bytes(b.get()), "d1:bi2e5:otherdee");
}

// The first stores into a fresh dictionary race to make its root: every
// one of them must land in the one root that stays.
TEST(BencodedConcurrency, FirstStoresFromManyThreadsAllLand) {
  const int kThreads = 4;
  for (int round = 0; round < 200; ++round) {
    auto dict = NewDict();
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        if (NS_FAILED(dict->SetInt64(nsCString(std::string(1, char('a' + t)).c_str()), t))) ++failures;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_EQ(Bytes(dict.get()), "d1:ai0e1:bi1e1:ci2e1:di3ee") << round;
  }
}

TEST(BencodedConcurrency, ListsInsertedIntoEachOtherDoNotDeadlock) {
  auto a = NewList();
  auto b = NewList();
  std::atomic<int> failures{0};
  auto run = [&](ovIBencodedListMutable* aTarget, ovIBencodedListMutable* aSource) {
    for (int i = 0; i < 200; ++i) {
      if (NS_FAILED(aTarget->Load(corevalues::StreamOf("le")))) ++failures;
      if (NS_FAILED(aTarget->AppendList(Reader(aSource)))) ++failures;
    }
  };
  std::thread t1(run, a.get(), b.get());
  std::thread t2(run, b.get(), a.get());
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
}

// Writers and readers of one dictionary: every reader sees a whole value,
// and serializing (which sorts in place) runs beside the writers.
TEST(BencodedConcurrency, ConcurrentSettersGettersAndSerialize) {
  auto dict = NewDict();
  const int kThreads = 4;
  const int kRounds = 400;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        nsCString key;
        key.AppendInt(PRInt32((i * 7 + t) % 50));
        dict->SetString(key, nsCString(std::string(8, char('a' + t))));
        nsCString value;
        if (NS_SUCCEEDED(Reader(dict)->GetString(key, value)) && value.Length() != 8) ++torn;
        if (i % 50 == 0) {
          std::string bytes = Bytes(dict.get());
          auto copy = NewDict();
          if (NS_FAILED(copy->Load(corevalues::StreamOf(bytes)))) ++torn;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  auto copy = NewDict();
  EXPECT_EQ(copy->Load(corevalues::StreamOf(Bytes(dict.get()))), NS_OK);
}

}  // namespace
