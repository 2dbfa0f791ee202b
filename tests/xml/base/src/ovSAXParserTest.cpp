// The SAX parser over a real non-blocking pipe, on the main thread's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "nsIPipe.h"
#include "nsIUTF8StringEnumerator.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertyBagListener.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovIThreadsafeVariant.h"
#include "ovXmlErrors.h"

namespace {

using xmltest::Create;
using xmltest::PumpMainUntil;

// Counts what it is told about the bag it listens to.
class CountingListener final : public ovIPropertyBagListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPropertySet(ovIMutablePropertyBag*, const nsACString&, nsIVariant*) override { return Told(); }
  NS_IMETHOD OnPropertyDeleted(ovIMutablePropertyBag*, const nsACString&) override { return Told(); }
  NS_IMETHOD OnValueAppended(ovIMutablePropertyBag*, const nsACString&, nsIVariant*) override { return Told(); }
  NS_IMETHOD OnValueRemoved(ovIMutablePropertyBag*, const nsACString&, nsIVariant*) override { return Told(); }
  int mTold = 0;

 private:
  ~CountingListener() = default;
  nsresult Told() {
    ++mTold;
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(CountingListener, ovIPropertyBagListener)

// Records every call as a line; StartElement of mFailOn answers mFailure.
class Recorder final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISAXCONTENTHANDLER

  std::vector<std::string> mCalls;
  std::string mFailOn;
  nsresult mFailure = NS_OK;
  // The bags of elements named mKeepOn are kept; those of mWriteOn get a
  // property of the handler's own.
  std::string mKeepOn, mWriteOn;
  // The bag of the element named mListenOn gets mListener, but is not kept.
  std::string mListenOn;
  nsRefPtr<CountingListener> mListener = new CountingListener();
  std::vector<nsCOMPtr<ovIMutablePropertyBag>> mKept;
  std::vector<ovIMutablePropertyBag*> mBags;
  std::vector<size_t> mKeptAt;  // where in mBags each kept bag came
  int mErrors = 0;
  nsresult mError = NS_OK;

  std::string Text() const {
    std::string text;
    for (const std::string& call : mCalls)
      if (call.rfind("C:", 0) == 0) text += call.substr(2);
    return text;
  }
  int Count(const std::string& aPrefix) const {
    int n = 0;
    for (const std::string& call : mCalls) n += call.rfind(aPrefix, 0) == 0;
    return n;
  }

 private:
  ~Recorder() = default;
};

NS_IMPL_ISUPPORTS(Recorder, ovISAXContentHandler)

NS_IMETHODIMP Recorder::StartDocument() {
  mCalls.push_back("SD");
  return NS_OK;
}
NS_IMETHODIMP Recorder::EndDocument() {
  mCalls.push_back("ED");
  return NS_OK;
}
NS_IMETHODIMP Recorder::StartElement(const nsACString& aName, ovIMutablePropertyBag* aAttributes) {
  std::string line = "SE:" + nsCString(aName).Storage();
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  aAttributes->GetKeyEnumerator(getter_AddRefs(keys));
  PRBool more = PR_FALSE;
  while (keys && NS_SUCCEEDED(keys->HasMore(&more)) && more) {
    nsCString key;
    keys->GetNext(key);
    nsCOMPtr<nsIVariant> value;
    aAttributes->GetProperty(key, getter_AddRefs(value));
    nsCString text;
    if (value) value->GetAsAUTF8String(text);
    line += " " + key.Storage() + "=" + text.Storage();
  }
  mCalls.push_back(line);
  mBags.push_back(aAttributes);
  if (nsCString(aName).Storage() == mKeepOn) {
    mKept.emplace_back(aAttributes);
    mKeptAt.push_back(mBags.size() - 1);
  }
  if (nsCString(aName).Storage() == mListenOn) aAttributes->AddListener(mListener);
  if (nsCString(aName).Storage() == mWriteOn) {
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    if (value) value->SetAsAUTF8String(NS_LITERAL_CSTRING("mine"));
    aAttributes->SetProperty(NS_LITERAL_CSTRING("written"), value);
  }
  return nsCString(aName).Storage() == mFailOn ? mFailure : NS_OK;
}
NS_IMETHODIMP Recorder::EndElement(const nsACString& aName) {
  mCalls.push_back("EE:" + nsCString(aName).Storage());
  return NS_OK;
}
NS_IMETHODIMP Recorder::Characters(const nsACString& aText) {
  mCalls.push_back("C:" + nsCString(aText).Storage());
  return NS_OK;
}
NS_IMETHODIMP Recorder::OnError(nsresult aResult) {
  ++mErrors;
  mError = aResult;
  char code[16];
  snprintf(code, sizeof(code), "%08x", unsigned(aResult));
  mCalls.push_back(std::string("ERR:") + code);
  return NS_OK;
}

class SAXParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_NewPipe2(getter_AddRefs(mIn), getter_AddRefs(mOut), PR_TRUE, PR_TRUE, 4096, 64), NS_OK);
    mHandler = new Recorder();
    mParser = Create<ovISAXParser>(OV_SAXPARSER_CONTRACTID);
  }
  void TearDown() override {
    if (mOut) mOut->Close();
  }
  void Start() { ASSERT_EQ(mParser->Start(mHandler, mIn, xmltest::MainQueue()), NS_OK); }
  void Write(const std::string& aBytes) {
    PRUint32 written = 0;
    ASSERT_EQ(mOut->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
    ASSERT_EQ(written, aBytes.size());
  }
  // Lets the parser handle everything that is readable now.
  void Settle() {
    size_t seen = size_t(-1);
    PumpMainUntil([&] {
      bool quiet = seen == mHandler->mCalls.size();
      seen = mHandler->mCalls.size();
      return quiet;
    });
    PumpMainUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  bool WaitForError() {
    return PumpMainUntil([&] { return mHandler->mErrors > 0; });
  }

  nsCOMPtr<nsIAsyncInputStream> mIn;
  nsCOMPtr<nsIAsyncOutputStream> mOut;
  nsRefPtr<Recorder> mHandler;
  nsCOMPtr<ovISAXParser> mParser;
};

TEST_F(SAXParserTest, ElementsTextAndTheEndOfTheStream) {
  Start();
  Write("<stream xmlns:p=\"urn:p\" p:x=\"1\"><m a=\"&lt;v&gt;\">hi &amp; there</m>");
  Settle();
  mOut->Close();
  ASSERT_TRUE(WaitForError());
  EXPECT_EQ(mHandler->mCalls, (std::vector<std::string>{"SD", "SE:stream xmlns:p=urn:p p:x=1", "SE:m a=<v>",
                                                        "C:hi ", "C:&", "C: there", "EE:m", "ERR:00000000"}))
      << "the stream ends inside an element: OnError(NS_OK), no parse error";
  Settle();
  EXPECT_EQ(mHandler->mErrors, 1);
}

// A bag may be lent again, emptied, but never one a handler kept: each
// element sees only its own attributes, and a kept bag keeps them.
TEST_F(SAXParserTest, EveryElementGetsABagOfItsOwnAttributesOnly) {
  mHandler->mKeepOn = "keep";
  mHandler->mWriteOn = "write";
  Start();
  Write("<a><keep/><b/><write/><c/><keep x=\"1\"/><d/><write y=\"2\"/><e/><keep/><f/></a>");
  Settle();
  mOut->Close();
  ASSERT_TRUE(WaitForError());
  EXPECT_EQ(mHandler->mCalls,
            (std::vector<std::string>{"SD", "SE:a", "SE:keep", "EE:keep", "SE:b", "EE:b", "SE:write", "EE:write",
                                      "SE:c", "EE:c", "SE:keep x=1", "EE:keep", "SE:d", "EE:d", "SE:write y=2",
                                      "EE:write", "SE:e", "EE:e", "SE:keep", "EE:keep", "SE:f", "EE:f", "EE:a",
                                      "ERR:00000000"}));
  ASSERT_EQ(mHandler->mKept.size(), 3u);
  // A kept bag is never handed out again (it is alive: its address cannot
  // have been reused by a new bag).
  const std::vector<ovIMutablePropertyBag*>& bags = mHandler->mBags;
  for (size_t k = 0; k < mHandler->mKept.size(); ++k) {
    size_t at = mHandler->mKeptAt[k];
    EXPECT_EQ(std::find(bags.begin() + at + 1, bags.end(), mHandler->mKept[k].get()), bags.end()) << k;
  }
  PRUint32 count = 0;
  nsCOMPtr<nsIVariant> value;
  EXPECT_EQ(mHandler->mKept[0]->GetProperty(NS_LITERAL_CSTRING("x"), getter_AddRefs(value)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mHandler->mKept[1]->GetProperty(NS_LITERAL_CSTRING("x"), getter_AddRefs(value)), NS_OK);
  EXPECT_EQ(mHandler->mKept[2]->GetValueCount(NS_LITERAL_CSTRING("x"), &count), NS_OK);
  EXPECT_EQ(count, 0u) << "an element after others gets an empty bag";
}

// Bags the handler let go after writing into them, with attributes or
// without, serve later elements only emptied; one given a listener is
// never lent again, so its listener hears of no later element.
TEST_F(SAXParserTest, ABagLetGoServesLaterElementsOnlyEmptied) {
  mHandler->mWriteOn = "write";
  mHandler->mListenOn = "listen";
  Start();
  Write("<a><x p=\"1\" q=\"2\"/><y r=\"3\"/><write s=\"4\"/><z/><write/><listen t=\"5\"/><write u=\"6\"/>"
        "<v/><w xmlns=\"urn:w\" xmlns:k=\"urn:k\" k:m=\"7\"/><x p=\"8\"/></a>");
  Settle();
  mOut->Close();
  ASSERT_TRUE(WaitForError());
  EXPECT_EQ(mHandler->mCalls,
            (std::vector<std::string>{"SD", "SE:a", "SE:x p=1 q=2", "EE:x", "SE:y r=3", "EE:y", "SE:write s=4",
                                      "EE:write", "SE:z", "EE:z", "SE:write", "EE:write", "SE:listen t=5",
                                      "EE:listen", "SE:write u=6", "EE:write", "SE:v", "EE:v",
                                      "SE:w xmlns=urn:w xmlns:k=urn:k k:m=7", "EE:w", "SE:x p=8", "EE:x", "EE:a",
                                      "ERR:00000000"}));
  EXPECT_EQ(mHandler->mListener->mTold, 0) << "a later element's bag was the listened one";
}

TEST_F(SAXParserTest, AChunkBoundaryInsideTextSplitsTheRun) {
  Start();
  const std::string first(1000, 'x'), second(1000, 'y');
  Write("<a>" + first);
  Settle();
  Write(second + "</a>");
  Settle();
  EXPECT_EQ(mHandler->Text(), first + second);
  EXPECT_GE(mHandler->Count("C:"), 2);
  EXPECT_EQ(mHandler->mErrors, 0);
}

TEST_F(SAXParserTest, DataThatWouldBlockCallsNoHandler) {
  Start();
  Settle();
  EXPECT_TRUE(mHandler->mCalls.empty());
  Write("<a/>");  // the parser is still waiting
  ASSERT_TRUE(PumpMainUntil([&] { return mHandler->Count("SE:a") == 1; }));
}

TEST_F(SAXParserTest, FailuresEndTheParseWithOneOnError) {
  struct Case {
    const char* why;
    std::string failOn;
    nsresult failure;
    std::string input;
    nsresult expected;
  } cases[] = {
      {"a failing StartElement", "b", NS_ERROR_ABORT, "<a><b/><c/>text</a>", NS_ERROR_ABORT},
      {"malformed input", "", NS_OK, "<a><b></c></a><d/>", OV_ERROR_XML_PARSE_FAILED},
      {"no root at all", "", NS_OK, "just text<", OV_ERROR_XML_PARSE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    mHandler->mFailOn = c.failOn;
    mHandler->mFailure = c.failure;
    Start();
    Write(c.input);
    ASSERT_TRUE(WaitForError());
    Write("<more/>");
    mOut->Close();
    Settle();
    EXPECT_EQ(mHandler->mErrors, 1);
    EXPECT_EQ(mHandler->mError, c.expected);
    EXPECT_EQ(mHandler->mCalls.back().rfind("ERR:", 0), 0u) << "no call after OnError";
  }
}

// Bounds on start tags (64 bytes, 3 attributes) are judged on the bytes as
// they come: a tag past one ends the parse and is never reported, markup
// that is no start tag passes, and "=" or ">" inside a value is text.
TEST_F(SAXParserTest, AStartTagPastItsBoundsEndsTheParseUnreported) {
  struct Case {
    const char* why;
    std::string input;
    nsresult expected;  // NS_OK: the parse goes on to the stream's end
  } cases[] = {
      {"three attributes", "<r><m a=\"1\" b=\"2\" c=\"3\"/>", NS_OK},
      {"four attributes", "<r><m a=\"1\" b=\"2\" c=\"3\" d=\"4\"/>", OV_ERROR_XML_START_TAG_TOO_LARGE},
      {"a long value", "<r><m a=\"" + std::string(60, 'v') + "\"/>", OV_ERROR_XML_START_TAG_TOO_LARGE},
      {"long text and long end tags", "<r>" + std::string(500, 't') + "<m/></r>", NS_OK},
      {"signs inside values", "<r><m a=\"x=y>z\" b='=\"=' c=\"3\"/>", NS_OK},
      {"markup that is no start tag",
       "<r><!-- a=1 b=2 c=3 d=4 " + std::string(100, 'x') + " --><![CDATA[<x a=1 b=2 c=3 d=4>]]>"
       "<?pi a=1 b=2 c=3 d=4?><m/>",
       NS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    ASSERT_EQ(mParser->SetBounds(64, 3), NS_OK);
    Start();
    EXPECT_EQ(mParser->SetBounds(0, 0), NS_ERROR_ALREADY_INITIALIZED);
    // In pieces of 7 bytes: no tag arrives whole.
    for (size_t at = 0; at < c.input.size(); at += 7) {
      Write(c.input.substr(at, 7));
      Settle();
    }
    mOut->Close();
    ASSERT_TRUE(WaitForError());
    EXPECT_EQ(mHandler->mError, c.expected);
    bool reported = false;
    for (const std::string& call : mHandler->mCalls) reported = reported || call.rfind("SE:m", 0) == 0;
    EXPECT_EQ(reported, c.expected == NS_OK) << "the element m";
  }
}

// The failing chunk came from a peer: its log line gives its length and a
// short escaped prefix only.
TEST_F(SAXParserTest, TheFailingChunkIsLoggedInShort) {
  Start();
  std::string chunk = "<a>" + std::string(2000, 'q') + "</b>";
  Write(chunk);
  ASSERT_TRUE(WaitForError());
  auto lines = xmltest::Logged("xml", "Incoming xml data parse failed, xmlresult=");
  ASSERT_FALSE(lines.empty());
  const std::string& text = lines.back().text;
  EXPECT_NE(text.find(std::to_string(chunk.size())), std::string::npos) << text;
  EXPECT_LT(text.size(), 400u) << "not the whole chunk";
}

TEST_F(SAXParserTest, StartsOnce) {
  ovISAXParser* parser = mParser;
  EXPECT_EQ(parser->Stop(), NS_ERROR_NOT_INITIALIZED) << "Stop before Start";
  EXPECT_EQ(parser->Start(nullptr, mIn, xmltest::MainQueue()), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovISAXParser> fresh = Create<ovISAXParser>(OV_SAXPARSER_CONTRACTID);
  ASSERT_EQ(fresh->Start(mHandler, mIn, xmltest::MainQueue()), NS_OK);
  EXPECT_EQ(fresh->Start(mHandler, mIn, xmltest::MainQueue()), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(fresh->Stop(), NS_OK);
  EXPECT_EQ(fresh->Start(mHandler, mIn, xmltest::MainQueue()), NS_ERROR_ALREADY_INITIALIZED) << "also after Stop";
  Write("<a/>");
  Settle();
  EXPECT_TRUE(mHandler->mCalls.empty()) << "a stopped parser reports nothing";
}

// A long stream of many different names, nested at random: every element
// is told by its own name (the parser keeps the names it met last without
// copying them again) and every byte of text arrives, in order, over
// reads that keep the target busy for several chunks at a time.
TEST_F(SAXParserTest, ALongStreamOfManyNamesArrivesWhole) {
  std::mt19937 random(1227);
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("n" + std::to_string(i) + std::string(size_t(i % 4), 'x'));
  std::vector<std::string> expected;
  std::string text, bytes;
  std::function<void(int)> element = [&](int aDepth) {
    const std::string& name = names[random() % names.size()];
    bytes += "<" + name + ">";
    expected.push_back("SE:" + name);
    int count = int(random() % 4);
    for (int i = 0; i < count; ++i) {
      if (aDepth < 6 && random() % 2) {
        element(aDepth + 1);
      } else {
        std::string piece = "t" + std::to_string(random() % 1000) + " ";
        bytes += piece + "&amp;";
        text += piece + "&";
      }
    }
    bytes += "</" + name + ">";
    expected.push_back("EE:" + name);
  };
  bytes = "<root>";
  expected.push_back("SE:root");
  while (bytes.size() < 150000) element(1);
  Start();
  Write(bytes);
  mOut->Close();
  ASSERT_TRUE(WaitForError());
  EXPECT_EQ(mHandler->mError, NS_OK);
  std::vector<std::string> elements;
  for (const std::string& call : mHandler->mCalls) {
    if (call.rfind("SE:", 0) == 0 || call.rfind("EE:", 0) == 0) elements.push_back(call);
  }
  EXPECT_EQ(elements, expected);
  EXPECT_EQ(mHandler->Text(), text);
  EXPECT_EQ(mHandler->mErrors, 1);
}

}  // namespace
