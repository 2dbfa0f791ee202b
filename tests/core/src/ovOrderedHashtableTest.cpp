// The ordered hash table against a plain model (a list of key/value pairs
// in put order) under long random runs of Put, Remove, Get, Clear and Empty, over
// sizes on both sides of where a table starts to keep an index and with
// enough re-puts and removals to force its compactions.
#include "core/src/ovOrderedHashtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nsISupportsImpl.h"

namespace {

class Counted final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  explicit Counted(int* aLive) : mLive(aLive) { ++*mLive; }

 private:
  ~Counted() { --*mLive; }
  int* mLive;
};
NS_IMPL_ISUPPORTS(Counted, nsISupports)

using Model = std::vector<std::pair<std::string, nsISupports*>>;

Model::iterator FindIn(Model& aModel, const std::string& aKey) {
  return std::find_if(aModel.begin(), aModel.end(), [&](const auto& aEntry) { return aEntry.first == aKey; });
}

void ExpectSame(const ovOrderedHashtable& aTable, const Model& aModel) {
  ASSERT_EQ(aTable.Count(), aModel.size());
  std::vector<nsCString> keys = aTable.Keys();
  ASSERT_EQ(keys.size(), aModel.size());
  size_t i = 0;
  aTable.ForEachInOrder([&](const std::string& aKey, nsISupports* aValue) {
    ASSERT_LT(i, aModel.size());
    EXPECT_EQ(aKey, aModel[i].first);
    EXPECT_EQ(keys[i].View(), aModel[i].first);
    EXPECT_EQ(aValue, aModel[i].second);
    ++i;
  });
  EXPECT_EQ(i, aModel.size());
  for (const auto& [key, value] : aModel) {
    EXPECT_EQ(aTable.GetWeak(nsCString(key)), value) << key;
    EXPECT_TRUE(aTable.Contains(nsCString(key))) << key;
  }
}

struct RandomRun {
  const char* name;
  int keySpace;   // how many different keys the run draws from
  int steps;
  int removeShare;  // in percent of steps
};

TEST(OrderedHashtable, FollowsThePutOrderModelOverRandomRuns) {
  const RandomRun runs[] = {
      {"small, in place", 6, 4000, 30},
      {"around the index threshold", 10, 6000, 45},
      {"large, re-puts", 300, 20000, 10},
      {"large, mostly removals", 300, 20000, 60},
      {"long keys", 40, 8000, 35},
  };
  for (const RandomRun& run : runs) {
    SCOPED_TRACE(run.name);
    int live = 0;
    {
      std::mt19937 random(1234);
      std::vector<nsCOMPtr<nsISupports>> values;
      for (int i = 0; i < 64; ++i) values.emplace_back(new Counted(&live));
      ovOrderedHashtable table;
      Model model;
      for (int step = 0; step < run.steps; ++step) {
        std::string key = "k" + std::to_string(random() % unsigned(run.keySpace));
        if (std::string(run.name) == "long keys") key += std::string(40, 'x');
        nsCString nsKey(key);
        int choice = int(random() % 100);
        if (choice < run.removeShare) {
          nsCOMPtr<nsISupports> old;
          auto found = FindIn(model, key);
          EXPECT_EQ(table.Remove(nsKey, &old), found != model.end());
          if (found != model.end()) {
            EXPECT_EQ(old.get(), found->second);
            model.erase(found);
          } else {
            EXPECT_FALSE(old);
          }
        } else if (choice < 99) {
          nsISupports* value = (random() % 8 == 0) ? nullptr : values[random() % values.size()].get();
          nsCOMPtr<nsISupports> old;
          ASSERT_TRUE(table.Put(nsKey, value, &old));
          auto found = FindIn(model, key);
          if (found != model.end()) {
            EXPECT_EQ(old.get(), found->second);
            model.erase(found);
          } else {
            EXPECT_FALSE(old);
          }
          model.emplace_back(key, value);
        } else {
          // Both ways of emptying a table, the second keeping its room.
          if (step % 2 == 0) {
            table.Clear();
          } else {
            table.Empty();
          }
          model.clear();
        }
        EXPECT_EQ(table.GetWeak(nsKey), FindIn(model, key) == model.end() ? nullptr : FindIn(model, key)->second);
        EXPECT_EQ(table.Contains(nsKey), FindIn(model, key) != model.end());
        if (step % 97 == 0) ExpectSame(table, model);
      }
      ExpectSame(table, model);

      // Swap hands over the whole contents.
      ovOrderedHashtable other;
      other.Swap(table);
      EXPECT_EQ(table.Count(), 0u);
      ExpectSame(other, model);
      values.clear();
    }
    // Every reference the table took was given back.
    EXPECT_EQ(live, 0);
  }
}

TEST(OrderedHashtable, RePutMovesOnlyThatKeyToTheEnd) {
  for (int size : {3, 8, 9, 50}) {
    SCOPED_TRACE(size);
    int live = 0;
    nsCOMPtr<nsISupports> one = new Counted(&live), two = new Counted(&live);
    ovOrderedHashtable table;
    for (int i = 0; i < size; ++i) table.Put(nsCString("n" + std::to_string(i)), one);
    nsCOMPtr<nsISupports> old;
    ASSERT_TRUE(table.Put(nsCString("n1"), two, &old));
    EXPECT_EQ(old.get(), one.get());
    std::vector<nsCString> keys = table.Keys();
    ASSERT_EQ(keys.size(), size_t(size));
    EXPECT_EQ(keys.back(), nsCString("n1"));
    EXPECT_EQ(keys[0], nsCString("n0"));
    EXPECT_EQ(keys[1], nsCString("n2"));
    EXPECT_EQ(table.GetWeak(nsCString("n1")), two.get());
    EXPECT_EQ(table.Get(nsCString("absent")).take(), nullptr);
  }
}

// A caller's reference is taken, not copied: the table holds the only
// one after a new key, and the caller gets the replaced value back.
TEST(OrderedHashtable, PutTakingKeepsTheCallersReference) {
  for (int size : {0, 8, 50}) {
    SCOPED_TRACE(size);
    int live = 0;
    nsCOMPtr<nsISupports> filler = new Counted(&live);
    ovOrderedHashtable table;
    for (int i = 0; i < size; ++i) table.Put(nsCString("n" + std::to_string(i)), filler);
    nsISupports* raw = new Counted(&live);
    nsCOMPtr<nsISupports> value = raw;
    ASSERT_TRUE(table.PutTaking(nsCString("k"), value));
    EXPECT_EQ(value.get(), nullptr);
    EXPECT_EQ(table.GetWeak(nsCString("k")), raw);
    nsCOMPtr<nsISupports> other = new Counted(&live);
    nsISupports* otherRaw = other;
    // Replaced without aOld: the old value comes back in the argument.
    ASSERT_TRUE(table.PutTaking(nsCString("k"), other));
    EXPECT_EQ(other.get(), raw);
    EXPECT_EQ(table.GetWeak(nsCString("k")), otherRaw);
    other = nullptr;
    EXPECT_EQ(live, 2) << "the first value went with the argument";
    nsCOMPtr<nsISupports> old;
    nsCOMPtr<nsISupports> third = new Counted(&live);
    ASSERT_TRUE(table.PutTaking(nsCString("n1"), third, &old));
    EXPECT_EQ(third.get(), nullptr);
    if (size > 1) {
      EXPECT_EQ(old.get(), filler.get());
    }
    table.Clear();
    old = nullptr;
    filler = nullptr;
    EXPECT_EQ(live, 0) << "no reference left behind";
  }
}

}  // namespace

// A copy is the source's live entries in order, holes closed, found by key
// whether or not it keeps an index, and owns references of its own.
TEST(OrderedHashtable, CopyFromTakesTheLiveEntriesInOrder) {
  struct Case {
    const char* name;
    int keys;     // put in order k0, k1, ...
    int removed;  // every this-th key removed again (0: none)
    int reput;    // every this-th key put again, so it moves last (0: none)
    bool intoFull;  // the copy replaces entries of its own
  };
  const Case cases[] = {
      {"empty", 0, 0, 0, false},        {"small", 3, 0, 0, false},
      {"small with a removal", 5, 2, 0, true}, {"at the threshold", 8, 0, 3, false},
      {"just past it", 9, 0, 0, true},  {"indexed with holes", 40, 3, 4, false},
      {"indexed, into a full table", 40, 5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int live = 0;
    {
      std::vector<nsCOMPtr<nsISupports>> values;
      for (int i = 0; i < c.keys + 2; ++i) values.emplace_back(new Counted(&live));
      ovOrderedHashtable source;
      Model model;
      for (int i = 0; i < c.keys; ++i) {
        std::string key = "k" + std::to_string(i) + (i % 2 ? std::string(30, 'x') : "");
        ASSERT_TRUE(source.Put(nsCString(key), values[i]));
        model.emplace_back(key, values[i].get());
      }
      for (int i = 0; c.removed && i < c.keys; i += c.removed) {
        std::string key = model[size_t(i)].first;
        ASSERT_TRUE(source.Remove(nsCString(key)));
      }
      if (c.removed) {
        Model kept;
        for (size_t i = 0; i < model.size(); ++i) {
          if (int(i) % c.removed != 0) kept.push_back(model[i]);
        }
        model = kept;
      }
      for (int i = 0; c.reput && i < int(model.size()); i += c.reput) {
        auto entry = model[size_t(i)];
        ASSERT_TRUE(source.Put(nsCString(entry.first), entry.second));
      }
      if (c.reput) {
        Model moved, last;
        for (size_t i = 0; i < model.size(); ++i) (int(i) % c.reput == 0 ? last : moved).push_back(model[i]);
        moved.insert(moved.end(), last.begin(), last.end());
        model = moved;
      }
      ExpectSame(source, model);

      ovOrderedHashtable copy;
      if (c.intoFull) {
        ASSERT_TRUE(copy.Put(nsCString("own"), values[size_t(c.keys)]));
        ASSERT_TRUE(copy.Put(nsCString("k0"), values[size_t(c.keys) + 1]));
      }
      ASSERT_TRUE(copy.CopyFrom(source));
      ExpectSame(copy, model);
      ASSERT_TRUE(copy.CopyFrom(copy));
      ExpectSame(copy, model);

      // The two go their own ways afterwards.
      ASSERT_TRUE(copy.Put(nsCString("new"), values[0]));
      for (const auto& entry : model) ASSERT_TRUE(copy.Remove(nsCString(entry.first)));
      ExpectSame(source, model);
      ExpectSame(copy, Model{{"new", values[0].get()}});
      source.Clear();
      ExpectSame(copy, Model{{"new", values[0].get()}});
      values.clear();
      copy.Clear();
    }
    EXPECT_EQ(live, 0);
  }
}
