// The parts of typed XML that any thread may call, hammered from several
// threads at once: the schema cache's maps, a child list, and documents
// written by many threads while nobody changes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "XmlSchemaFakes.h"
#include "XmlTestSupport.h"
#include "nsIPipe.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIXmlChildList.h"
#include "ovIMutablePropertyBag.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlSchemaCache.h"

namespace {

using namespace xmltest;

constexpr int kThreads = 8;
constexpr int kRounds = 300;

template <class Work>
void OnThreads(Work aWork) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      aWork(t);
    });
  go.store(true);
  for (std::thread& thread : threads) thread.join();
}

size_t Count(nsISimpleEnumerator* aEach) {
  size_t n = 0;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aEach->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    aEach->GetNext(getter_AddRefs(next));
    ++n;
  }
  return n;
}

// Racing first calls for one type build one list; schemas come and go
// under the lookups.
TEST(XmlThreads, SchemaCacheUnderLoad) {
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  ASSERT_TRUE(cache);
  TestSchema t = MakeTestSchema();
  std::atomic<int> wrong{0};
  OnThreads([&](int aThread) {
    for (int i = 0; i < kRounds; ++i) {
      nsCOMPtr<nsISimpleEnumerator> children;
      if (NS_FAILED(cache->GetChildElements(t.item, getter_AddRefs(children))) || Count(children) != 1) ++wrong;
      nsRefPtr<FakeSchema> schema = new FakeSchema("urn:threads:" + std::to_string(i % 5));
      cache->AddSchema(schema);
      nsCOMPtr<nsISchema> found;
      if (NS_FAILED(cache->GetSchema(NS_ConvertUTF8toUTF16(("urn:threads:" + std::to_string(i % 5)).c_str()),
                                     getter_AddRefs(found))))
        ++wrong;
      nsCOMPtr<nsISchemaElement> element;
      cache->GetElement(NS_LITERAL_STRING("x"), NS_ConvertUTF8toUTF16(kTestNs), getter_AddRefs(element));
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(XmlThreads, OneChildListManyWriters) {
  nsCOMPtr<ovIXmlDocument> parent = NewDocument("urn:x", "parent");
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(parent->GetChildren(getter_AddRefs(children)), NS_OK);
  std::vector<nsCOMPtr<ovIXmlDocument>> made(kThreads * 50);
  for (size_t i = 0; i < made.size(); ++i) made[i] = NewDocument("urn:x", "c" + std::to_string(i % 7));
  OnThreads([&](int aThread) {
    for (int i = 0; i < 50; ++i) {
      ovIXmlDocument* child = made[size_t(aThread * 50 + i)];
      children->Add(child);
      nsCOMPtr<nsISimpleEnumerator> each;
      children->Enumerate(getter_AddRefs(each));
      Count(each);
      if (i % 2) children->Remove(child);
    }
  });
  nsCOMPtr<nsISimpleEnumerator> each;
  ASSERT_EQ(children->Enumerate(getter_AddRefs(each)), NS_OK);
  EXPECT_EQ(Count(each), size_t(kThreads * 25));
}

// A finished document written by many threads at once gives the same
// bytes everywhere.
TEST(XmlThreads, ConcurrentWritersOfOneDocument) {
  nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "shared");
  for (int i = 0; i < 20; ++i) document->AppendValue(NS_LITERAL_CSTRING("v"), Int32(i));
  nsCOMPtr<ovIXmlChildList> children;
  document->GetChildren(getter_AddRefs(children));
  children->Add(NewDocument("urn:y", "kid"));
  const std::string expected = Compact(document);
  std::atomic<int> differ{0};
  OnThreads([&](int) {
    for (int i = 0; i < 50; ++i) {
      nsresult rv = NS_OK;
      if (Compact(document, &rv) != expected || NS_FAILED(rv)) ++differ;
      nsCOMPtr<ovIXmlDocument> copy = Parsed(expected);
      if (Compact(copy, &rv) != expected) ++differ;
    }
  });
  EXPECT_EQ(differ.load(), 0);
}

// Hands the bag of each element to a thread of its own, which writes into
// it and lets go; the handler waits for that without any ordering of its
// own, so only the parser's look at the bag orders the write before it.
class HandingOver final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StartDocument() override { return NS_OK; }
  NS_IMETHOD EndDocument() override { return NS_OK; }
  NS_IMETHOD StartElement(const nsACString&, ovIMutablePropertyBag* aAttributes) override {
    nsCOMPtr<nsIVariant> left;
    if (NS_SUCCEEDED(aAttributes->GetProperty(NS_LITERAL_CSTRING("written"), getter_AddRefs(left)))) ++mStale;
    // After the root, every third element has the attribute n.
    const size_t index = mBags.size();
    const bool hasN = NS_SUCCEEDED(aAttributes->GetProperty(NS_LITERAL_CSTRING("n"), getter_AddRefs(left)));
    if (hasN != (index > 0 && (index - 1) % 3 == 0)) ++mWrongAttributes;
    mBags.push_back(aAttributes);
    bool write = mBags.size() % 2 == 0;
    auto done = std::make_shared<std::atomic<bool>>(false);
    nsCOMPtr<ovIMutablePropertyBag> handed = aAttributes;
    mThreads.emplace_back([handed, done, write]() mutable {
      if (write) {
        nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
        if (value) value->SetAsInt32(1);
        handed->SetProperty(NS_LITERAL_CSTRING("written"), value);
      }
      handed = nullptr;
      done->store(true, std::memory_order_relaxed);
    });
    while (!done->load(std::memory_order_relaxed)) std::this_thread::yield();
    return NS_OK;
  }
  NS_IMETHOD EndElement(const nsACString&) override { return NS_OK; }
  NS_IMETHOD Characters(const nsACString&) override { return NS_OK; }
  NS_IMETHOD OnError(nsresult aResult) override {
    mError = aResult;
    mEnded = true;
    return NS_OK;
  }

  std::vector<ovIMutablePropertyBag*> mBags;
  int mStale = 0;  // elements given a bag written for an earlier one
  int mWrongAttributes = 0;
  std::vector<std::thread> mThreads;
  bool mEnded = false;
  nsresult mError = NS_ERROR_FAILURE;

 private:
  ~HandingOver() {
    for (std::thread& thread : mThreads) thread.join();
  }
};
NS_IMPL_ISUPPORTS(HandingOver, ovISAXContentHandler)

// Bags lent again to later elements: one written on another thread (which
// let go before the parser looked) is lent again only emptied.
TEST(XmlThreads, ABagWrittenOnAnotherThreadIsLentAgainOnlyEmptied) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 4096, 16), NS_OK);
  std::string bytes = "<r>";
  for (int i = 0; i < 200; ++i) bytes += i % 3 == 0 ? "<a n=\"v\"/>" : "<a/>";
  bytes += "</r>";
  PRUint32 written = 0;
  ASSERT_EQ(out->Write(bytes.data(), PRUint32(bytes.size()), &written), NS_OK);
  out->Close();
  nsRefPtr<HandingOver> handler = new HandingOver();
  nsCOMPtr<ovISAXParser> parser = Create<ovISAXParser>(OV_SAXPARSER_CONTRACTID);
  ASSERT_EQ(parser->Start(handler, in, MainQueue()), NS_OK);
  ASSERT_TRUE(PumpMainUntil([&] { return handler->mEnded; }));
  EXPECT_EQ(handler->mError, NS_OK);
  ASSERT_EQ(handler->mBags.size(), 201u);
  EXPECT_EQ(handler->mStale, 0);
  EXPECT_EQ(handler->mWrongAttributes, 0);
  EXPECT_LT(std::set<ovIMutablePropertyBag*>(handler->mBags.begin(), handler->mBags.end()).size(),
            handler->mBags.size())
      << "bags let go are lent again";
}

// A document written while another thread changes it: one value's text is
// replaced by texts of other lengths and a second name is removed and set
// again, in a tight loop. Each write succeeds and shows each value whole:
// a name removed between listing the names and reading its value must not
// fail the write, and a text read in place must not be read as it changes.
TEST(XmlThreads, AWriteRacingChangesShowsEachValueWhole) {
  nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "changing");
  nsCOMPtr<nsIWritableVariant> text = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
  ASSERT_TRUE(text);
  const std::string shortText(3, 'a'), longText(700, 'b');
  ASSERT_EQ(text->SetAsAUTF8String(nsCString(shortText)), NS_OK);
  ASSERT_EQ(document->SetProperty(NS_LITERAL_CSTRING("p"), text), NS_OK);
  ASSERT_EQ(document->SetProperty(NS_LITERAL_CSTRING("q"), Int32(7)), NS_OK);
  const std::string head = "<changing xmlns=\"urn:x\"><p>";
  const std::set<std::string> allowed = {
      head + shortText + "</p><q>7</q></changing>\n", head + longText + "</p><q>7</q></changing>\n",
      head + shortText + "</p></changing>\n", head + longText + "</p></changing>\n"};
  std::atomic<bool> writing{true};
  std::atomic<int> failed{0}, torn{0}, written{0};
  std::thread changer([&] {
    nsCOMPtr<nsIVariant> seven = Int32(7);
    for (unsigned i = 0; writing.load(std::memory_order_relaxed); ++i) {
      text->SetAsAUTF8String(nsCString(i % 2 ? longText : shortText));
      if (i % 2) document->DeleteProperty(NS_LITERAL_CSTRING("q"));
      else document->SetProperty(NS_LITERAL_CSTRING("q"), seven);
    }
  });
  OnThreads([&](int) {
    for (int i = 0; i < kRounds * 5; ++i) {
      nsresult rv = NS_OK;
      std::string bytes = Compact(document, &rv);
      if (NS_FAILED(rv)) ++failed;
      else if (!allowed.count(bytes)) ++torn;
      ++written;
    }
  });
  writing.store(false);
  changer.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(written.load(), kThreads * kRounds * 5);
}

}  // namespace
