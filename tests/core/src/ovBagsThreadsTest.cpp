// The thread-safe pieces under contention: variants, bags, arrays, the
// reference indicator and the random generator shared between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BagsTestSupport.h"
#include "core/src/ovMutablePropertyBag.h"
#include "nsIMutableArray.h"
#include "ovIArrayThreadsafe.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertyBagListener.h"
#include "ovIRandomGenerator.h"
#include "ovIReferenceIndicator.h"
#include "ovIReferenceIndicatorListener.h"

using namespace bagstest;

namespace {

constexpr int kThreads = 8;

template <class F>
void OnThreads(int aCount, F&& aWork) {
  std::vector<std::thread> threads;
  for (int t = 0; t < aCount; ++t) threads.emplace_back([&, t] { aWork(t); });
  for (auto& thread : threads) thread.join();
}

TEST(BagsThreadsTest, SharedVariantStaysWhole) {
  nsCOMPtr<nsIWritableVariant> shared = NewVariant();
  ASSERT_EQ(shared->SetAsAUTF8String(nsCString("0:0")), NS_OK);
  std::atomic<int> torn{0};
  OnThreads(kThreads, [&](int t) {
    nsCOMPtr<nsIWritableVariant> mine = NewVariant();
    for (int i = 0; i < 500; ++i) {
      if (i % 2) {
        std::string text = std::to_string(t) + ":" + std::to_string(i);
        shared->SetAsAUTF8String(nsCString(text));
      } else {
        nsCString text;
        if (NS_FAILED(shared->GetAsAUTF8String(text)) || text.FindChar(':') < 0) ++torn;
      }
      // Copies in both directions from several threads must not deadlock.
      mine->SetFromVariant(shared);
      if (i % 50 == 0) shared->SetFromVariant(mine);
    }
  });
  EXPECT_EQ(torn.load(), 0);
}

// The type is read without the variant's lock while other threads store
// values of two types: each answer is one of them, and the value read next
// is whole.
TEST(BagsThreadsTest, DataTypeReadWhileOthersStore) {
  nsCOMPtr<nsIWritableVariant> shared = NewVariant();
  ASSERT_EQ(shared->SetAsInt32(0), NS_OK);
  std::atomic<int> wrong{0};
  OnThreads(kThreads, [&](int t) {
    for (int i = 0; i < 2000; ++i) {
      if (t % 2) {
        if (i % 2) {
          shared->SetAsInt32(i);
        } else {
          shared->SetAsAUTF8String(nsCString(std::to_string(i)));
        }
        continue;
      }
      PRUint16 type = 0;
      if (NS_FAILED(shared->GetDataType(&type)) ||
          (type != nsIDataType::VTYPE_INT32 && type != nsIDataType::VTYPE_UTF8STRING))
        ++wrong;
      PRInt32 number = -1;
      if (NS_FAILED(shared->GetAsInt32(&number)) || number < 0 || number >= 2000) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

// A fixed variant is read without its lock. Readers spin on a variant while
// one thread stores into it and another fixes it: once a reader sees it
// fixed, every value it reads is the one the variant keeps for good.
TEST(BagsThreadsTest, FixedVariantReadsTheLastValueStored) {
  for (int round = 0; round < 200; ++round) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    ASSERT_EQ(v->SetAsAUTF8String(nsCString("first")), NS_OK);
    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::vector<std::string> seen(2);
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&, r] {
        while (!go.load()) {
        }
        for (;;) {
          PRBool writable = PR_TRUE;
          v->GetWritable(&writable);
          nsCString text;
          v->GetAsAUTF8String(text);
          if (writable) continue;
          // Fixed before the read: this text can never change again.
          seen[r] = text.Storage();
          for (int i = 0; i < 50; ++i) {
            nsCString again;
            v->GetAsAUTF8String(again);
            if (again.Storage() != seen[r]) seen[r] = "changed after fixing";
          }
          return;
        }
      });
    }
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      // Stores succeed until the fixing thread has run, then all are
      // refused; that thread runs long before the last of these.
      for (int i = 0; i < (1 << 22); ++i) {
        if (v->SetAsAUTF8String(nsCString(std::to_string(i))) == NS_ERROR_OBJECT_IS_IMMUTABLE) {
          ++refused;
          return;
        }
      }
    });
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      v->SetWritable(PR_FALSE);
    });
    go.store(true);
    for (auto& thread : threads) thread.join();
    nsCString kept;
    ASSERT_EQ(v->GetAsAUTF8String(kept), NS_OK);
    EXPECT_EQ(refused.load(), 1) << round;
    EXPECT_EQ(seen[0], kept.Storage()) << round;
    EXPECT_EQ(seen[1], kept.Storage()) << round;
  }
}

class CountingBagListener final : public ovIPropertyBagListener {
 public:
  NS_DECL_ISUPPORTS
  std::atomic<int> mSets{0}, mAppends{0};
  NS_IMETHOD OnPropertySet(ovIMutablePropertyBag*, const nsACString&, nsIVariant*) override {
    ++mSets;
    return NS_OK;
  }
  NS_IMETHOD OnPropertyDeleted(ovIMutablePropertyBag*, const nsACString&) override { return NS_OK; }
  NS_IMETHOD OnValueAppended(ovIMutablePropertyBag*, const nsACString&, nsIVariant*) override {
    ++mAppends;
    return NS_OK;
  }
  NS_IMETHOD OnValueRemoved(ovIMutablePropertyBag*, const nsACString&, nsIVariant*) override { return NS_OK; }

 private:
  ~CountingBagListener() = default;
};
NS_IMPL_ISUPPORTS(CountingBagListener, ovIPropertyBagListener)

TEST(BagsThreadsTest, FirstValuesOfOnePropertyShareOneArray) {
  for (int round = 0; round < 20; ++round) {
    nsCOMPtr<ovIMutablePropertyBag> bag = Create<ovIMutablePropertyBag>(OV_MUTABLEPROPERTYBAG_CONTRACTID);
    nsCOMPtr<CountingBagListener> listener = new CountingBagListener();
    ASSERT_EQ(bag->AddListener(listener), NS_OK);
    OnThreads(kThreads, [&](int t) {
      for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bag->AppendValue(nsCString("shared"), Int32Variant(t * 100 + i)), NS_OK);
      }
      EXPECT_EQ(bag->SetProperty(nsCString("own") + nsCString(std::to_string(t)), Int32Variant(t)), NS_OK);
    });
    PRUint32 count = 0;
    ASSERT_EQ(bag->GetValueCount(nsCString("shared"), &count), NS_OK);
    EXPECT_EQ(count, PRUint32(kThreads * 10)) << "round " << round;
    EXPECT_EQ(listener->mAppends.load(), kThreads * 10);
    // One creation of the shared property, one set per thread.
    EXPECT_EQ(listener->mSets.load(), kThreads + 1) << "round " << round;
  }
}

// A copy races a writer that deletes and sets names again: it is taken
// from one moment of the source, so it never fails for a name gone
// meanwhile, and it holds a pair written together both or neither.
TEST(BagsThreadsTest, CopyFromBagTakesOneMomentOfTheSource) {
  nsRefPtr<ovMutablePropertyBag> source = new ovMutablePropertyBag();
  ASSERT_EQ(source->SetProperty(nsCString("fixed"), Int32Variant(0)), NS_OK);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      // Deleted in one order, set again in the other: "first" is never
      // present without "second".
      source->DeleteProperty(nsCString("first"));
      source->DeleteProperty(nsCString("second"));
      source->SetProperty(nsCString("second"), Int32Variant(i));
      source->SetProperty(nsCString("first"), Int32Variant(i));
    }
  });
  std::atomic<int> failures{0}, torn{0};
  // Half the threads copy through the interface, which must come to the
  // same snapshot when its source is one of ours.
  OnThreads(4, [&](int t) {
    for (int i = 0; i < 3000; ++i) {
      nsRefPtr<ovMutablePropertyBag> copy = new ovMutablePropertyBag();
      const nsresult copied =
          t % 2 ? copy->CopyFrom(static_cast<ovIPropertyBag*>(source.get())) : copy->CopyFromBag(*source);
      if (NS_FAILED(copied)) {
        ++failures;
        continue;
      }
      nsCOMPtr<nsIVariant> first, second, fixed;
      bool hasFirst = NS_SUCCEEDED(copy->GetProperty(nsCString("first"), getter_AddRefs(first)));
      bool hasSecond = NS_SUCCEEDED(copy->GetProperty(nsCString("second"), getter_AddRefs(second)));
      if (NS_FAILED(copy->GetProperty(nsCString("fixed"), getter_AddRefs(fixed))) || (hasFirst && !hasSecond)) ++torn;
    }
  });
  stop = true;
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// Lists given at once race their first creation and each other: one array
// gets every value, each thread's in its own order.
TEST(BagsThreadsTest, ListsAppendedAtOnceShareOneArray) {
  for (int round = 0; round < 20; ++round) {
    nsRefPtr<ovMutablePropertyBag> bag = new ovMutablePropertyBag();
    nsCOMPtr<CountingBagListener> listener = new CountingBagListener();
    ASSERT_EQ(bag->AddListener(listener), NS_OK);
    std::atomic<int> ready{0};
    OnThreads(kThreads, [&](int t) {
      // All start together, so that the first lists race the creation.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int batch = 0; batch < 5; ++batch) {
        std::vector<nsCOMPtr<nsIVariant>> values;
        for (int i = 0; i < 4; ++i) values.push_back(Int32Variant(t * 100 + batch * 4 + i));
        EXPECT_EQ(bag->AppendValues(nsCString("shared"), values), NS_OK);
      }
    });
    PRUint32 count = 0;
    ASSERT_EQ(bag->GetValueCount(nsCString("shared"), &count), NS_OK);
    ASSERT_EQ(count, PRUint32(kThreads * 20)) << "round " << round;
    std::vector<int> last(kThreads, -1);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCOMPtr<nsIVariant> value;
      ASSERT_EQ(bag->GetValueAt(nsCString("shared"), i, getter_AddRefs(value)), NS_OK);
      PRInt32 number = 0;
      ASSERT_EQ(value->GetAsInt32(&number), NS_OK);
      int t = number / 100;
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_GT(number % 100, last[t]) << "round " << round;
      last[t] = number % 100;
    }
    EXPECT_EQ(listener->mAppends.load(), kThreads * 20);
    EXPECT_EQ(listener->mSets.load(), 1) << "one creation, round " << round;
  }
}

TEST(BagsThreadsTest, ArrayUnderContention) {
  nsCOMPtr<nsIMutableArray> array = Create<nsIMutableArray>(OV_ARRAYTHREADSAFE_CONTRACTID);
  OnThreads(kThreads, [&](int t) {
    for (int i = 0; i < 200; ++i) {
      nsCOMPtr<nsIVariant> v = Int32Variant(i);
      EXPECT_EQ(array->AppendElement(v, PR_FALSE), NS_OK);
      if (i % 3 == 0) array->RemoveElementAt(0);
      PRUint32 length = 0;
      array->GetLength(&length);
      nsCOMPtr<nsIVariant> element;
      if (length) array->QueryElementAt(length - 1, NS_GET_IID(nsIVariant), getter_AddRefs(element));
    }
  });
  PRUint32 length = 0;
  ASSERT_EQ(array->GetLength(&length), NS_OK);
  // Each thread removed at most 67 (only when something was there).
  EXPECT_GE(length, PRUint32(kThreads * (200 - 67)));
}

class OrderListener final : public ovIReferenceIndicatorListener {
 public:
  NS_DECL_ISUPPORTS
  std::mutex mMutex;
  std::vector<bool> mCalls;  // true: referenced
  std::atomic<int> mInside{0};
  std::atomic<bool> mOverlapped{false};
  NS_IMETHOD OnReferenced(ovIReferenceIndicator*) override { return Record(true); }
  NS_IMETHOD OnUnreferenced(ovIReferenceIndicator*) override { return Record(false); }

 private:
  ~OrderListener() = default;
  nsresult Record(bool aReferenced) {
    if (mInside.fetch_add(1) != 0) mOverlapped = true;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mCalls.push_back(aReferenced);
    }
    std::this_thread::yield();
    --mInside;
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(OrderListener, ovIReferenceIndicatorListener)

void ExpectAlternating(const std::vector<bool>& aCalls) {
  ASSERT_FALSE(aCalls.empty());
  for (size_t i = 0; i < aCalls.size(); ++i) {
    ASSERT_EQ(aCalls[i], i % 2 == 0) << "call " << i << " of " << aCalls.size();
  }
  EXPECT_FALSE(aCalls.back()) << "the last reference went last";
}

// Threads take and drop the only reference over and over: every 0 -> 1 is
// told before the 1 -> 0 that follows it, one call at a time.
TEST(BagsThreadsTest, ReferenceIndicatorTellsInOrder) {
  nsCOMPtr<ovIReferenceIndicator> indicator = Create<ovIReferenceIndicator>(OV_REFERENCEINDICATOR_CONTRACTID);
  nsCOMPtr<OrderListener> listener = new OrderListener();
  ASSERT_EQ(indicator->SetListener(listener, nullptr), NS_OK);
  OnThreads(kThreads, [&](int) {
    for (int i = 0; i < 300; ++i) {
      nsCOMPtr<nsISupports> token;
      EXPECT_EQ(indicator->GetReference(getter_AddRefs(token)), NS_OK);
    }
  });
  PRBool referenced = PR_TRUE;
  ASSERT_EQ(indicator->IsReferenced(&referenced), NS_OK);
  EXPECT_FALSE(referenced);
  EXPECT_FALSE(listener->mOverlapped.load());
  std::lock_guard<std::mutex> lock(listener->mMutex);
  ExpectAlternating(listener->mCalls);
}

TEST(BagsThreadsTest, ReferenceIndicatorQueuedInOrder) {
  QueueThread thread;
  nsCOMPtr<ovIReferenceIndicator> indicator = Create<ovIReferenceIndicator>(OV_REFERENCEINDICATOR_CONTRACTID);
  nsCOMPtr<OrderListener> listener = new OrderListener();
  ASSERT_EQ(indicator->SetListener(listener, thread.Queue()), NS_OK);
  OnThreads(kThreads, [&](int) {
    for (int i = 0; i < 100; ++i) {
      nsCOMPtr<nsISupports> token;
      EXPECT_EQ(indicator->GetReference(getter_AddRefs(token)), NS_OK);
    }
  });
  thread.Run([] {});
  std::lock_guard<std::mutex> lock(listener->mMutex);
  ExpectAlternating(listener->mCalls);
}

TEST(BagsThreadsTest, ConcurrentDrawsShareOneSequence) {
  nsCOMPtr<ovIRandomGenerator> random = Create<ovIRandomGenerator>(OV_RANDOMGENERATOR_CONTRACTID);
  ASSERT_EQ(random->Init(), NS_OK);
  std::vector<PRUint8> bytes(624);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PRUint8(i * 11 + 3);
  ASSERT_EQ(random->SetSeed(bytes.data(), 624), NS_OK);
  std::vector<std::vector<PRUint32>> drawn(kThreads);
  OnThreads(kThreads, [&](int t) {
    for (int i = 0; i < 1000; ++i) {
      PRUint32 draw = 0;
      EXPECT_EQ(random->GetRandomInt(&draw), NS_OK);
      drawn[t].push_back(draw);
    }
  });
  std::vector<PRUint32> all;
  for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::stringstream state;
  for (PRUint8 b : bytes) state << PRUint32(PRInt32(PRInt8(b))) << ' ';
  state << 624;
  std::mt19937 reference;
  state >> reference;
  std::vector<PRUint32> expected;
  for (size_t i = 0; i < all.size(); ++i) expected.push_back(PRUint32(reference()));
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected) << "each draw is a distinct output of the one sequence";
}

}  // namespace
