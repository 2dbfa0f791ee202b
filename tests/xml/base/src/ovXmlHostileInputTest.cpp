// Documents that name files, DTDs and network resources, and documents
// that expand without bound, through the text reader, the document's Parse
// and the SAX parser: nothing is opened, no loader is called, no
// connection is made, and every parse ends in bounded time and memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ListeningSocket.h"
#include "XmlTestSupport.h"
#include "core/src/ovSanitizers.h"
#include "nsIPipe.h"
#include "nsIStringInputStream.h"
#include "ovIMutablePropertyBag.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovIXmlTextReader.h"

namespace {

using namespace xmltest;

// Shared by both tests below and never reset between them, so the first test's check for zero
// holds in either order only because the second test puts the count back.
int gLoaderCalls = 0;
// Counts the request and answers with a small in-memory comment instead of opening aURL. Even a
// parse that does reach the loader therefore reads no file or socket, and still gets well-formed
// input to go on with.
xmlParserInputPtr CountingLoader(const char* aURL, const char*, xmlParserCtxtPtr aContext) {
  ++gLoaderCalls;
  return xmlNewStringInputStream(aContext, reinterpret_cast<const xmlChar*>("<!-- loaded -->"));
}

// Everything a SAX parse reports, as text.
class Collector final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StartDocument() override { return NS_OK; }
  NS_IMETHOD EndDocument() override { return NS_OK; }
  NS_IMETHOD StartElement(const nsACString& aName, ovIMutablePropertyBag*) override {
    mText += "<" + nsCString(aName).Storage() + ">";
    return NS_OK;
  }
  NS_IMETHOD EndElement(const nsACString&) override { return NS_OK; }
  NS_IMETHOD Characters(const nsACString& aText) override {
    mText += nsCString(aText).Storage();
    return NS_OK;
  }
  // Also the signal for a normal end, with NS_OK as the result, so mDone is set here and not in
  // EndDocument. The status is dropped because a refused document is as acceptable as a parsed
  // one.
  NS_IMETHOD OnError(nsresult aResult) override {
    mDone = true;
    return NS_OK;
  }
  std::string mText;
  bool mDone = false;

 private:
  // Private, so the collector can only go away through Release; hold it in an nsRefPtr, never on
  // the stack.
  ~Collector() = default;
};
NS_IMPL_ISUPPORTS(Collector, ovISAXContentHandler)

class HostileInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any reader runs: whatever loader is in place must never be
    // reached by outside input.
    xmlSetExternalEntityLoader(CountingLoader);
    // The process id keeps test processes running at the same time out of each other's directory.
    sDir = std::filesystem::temp_directory_path() / ("ovhostile-" + std::to_string(getpid()));
    std::filesystem::create_directories(sDir);
    std::ofstream(sDir / "canary.txt") << kCanary;
    // Declares the entity x that the DTD cases refer to as &x;, so a DTD that was read would bring
    // the canary into the reported text.
    std::ofstream(sDir / "canary.dtd") << "<!ENTITY x \"" << kCanary << "\">";

    sListener = std::make_unique<ovtest::ListeningSocket>(8);
    sPort = sListener->Port();
    // Lets the accept at the end of the test return at once with -1 when nobody has connected,
    // instead of hanging.
    fcntl(sListener->Fd(), F_SETFL, O_NONBLOCK);
  }
  static void TearDownTestSuite() {
    sListener.reset();
    std::filesystem::remove_all(sDir);
  }

  struct Hostile {
    const char* why;
    std::string text;
  };
  // Needs SetUpTestSuite to have run, since the texts embed sDir and sPort. The external general
  // entity must stay first: TheCountingLoaderSeesUnguardedLoads takes it by index.
  static std::vector<Hostile> Corpus() {
    std::string file = "file://" + (sDir / "canary.txt").string();
    std::string dtd = "file://" + (sDir / "canary.dtd").string();
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one before: l1 is 10 copies of "lol", l2 is 100, and l9
    // is 10^9, about 3 GB of text from a document of under a kilobyte.
    for (int i = 1; i <= 9; ++i) {
      laughs += "<!ENTITY l" + std::to_string(i) + " \"";
      for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
      laughs += "\">";
    }
    laughs += "]><a xmlns=\"urn:x\"><p>&l9;</p></a>";
    // No nesting here, so a limit on entity depth alone would not stop it: 20,000 references to a
    // 50,000-byte entity make 10^9 bytes from about 110 KB of input.
    std::string quadratic = "<!DOCTYPE q [<!ENTITY a \"" + std::string(50000, 'x') + "\">]><a xmlns=\"urn:x\"><p>";
    for (int i = 0; i < 20000; ++i) quadratic += "&a;";
    quadratic += "</p></a>";
    return {
        {"an external general entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + file + "\">]><a><p>&e;</p></a>"},
        {"a relative external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"canary.txt\">]><a><p>&e;</p></a>"},
        {"an external parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a><p>&x;</p></a>"},
        {"an external DTD", "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a><p>&x;</p></a>"},
        {"a public DTD", "<!DOCTYPE a PUBLIC \"-//X//Y\" \"" + dtd + "\"><a><p>v</p></a>"},
        {"an entity on the network",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:" + std::to_string(sPort) + "/e\">]><a><p>&e;</p></a>"},
        {"a DTD on the network",
         "<!DOCTYPE a SYSTEM \"http://127.0.0.1:" + std::to_string(sPort) + "/d.dtd\"><a><p>v</p></a>"},
        {"billion laughs", laughs},
        {"quadratic blow-up", quadratic},
    };
  }

  // What the reader reports: every node's name and value.
  static std::string ThroughReader(const std::string& aText) {
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aText)), NS_OK);
    nsCOMPtr<ovIXmlTextReader> reader = Create<ovIXmlTextReader>(OV_XMLTEXTREADER_CONTRACTID);
    EXPECT_EQ(reader->Init(stream), NS_OK);
    std::string seen;
    PRBool more = PR_FALSE;
    // A failed Read ends the loop like the end of input does, keeping what was seen so far. The 64
    // MiB stop lies well above the 8 MiB the test allows, so a runaway expansion still fails the
    // test but does not fill memory first.
    while (NS_SUCCEEDED(reader->Read(&more)) && more && seen.size() < (64u << 20)) {
      nsCString name, value;
      reader->Name(name);
      reader->Value(value);
      seen += name.Storage() + "=" + value.Storage() + ";";
    }
    return seen;
  }
  static std::string ThroughDocument(const std::string& aText) {
    nsresult rv = NS_OK;
    nsCOMPtr<ovIXmlDocument> document = Parsed(aText, &rv);
    // A refused document gives an empty string, which passes the content checks; time, memory and
    // loader calls are still measured for it.
    return NS_SUCCEEDED(rv) ? Compact(document) : std::string();
  }
  static std::string ThroughSAX(const std::string& aText) {
    nsCOMPtr<nsIAsyncInputStream> in;
    nsCOMPtr<nsIAsyncOutputStream> out;
    // Both ends are non-blocking and the segment count is unlimited, so the whole document can be
    // written before the parser starts. The quadratic case, at about 110 KB, needs more than one
    // 64 KiB segment.
    EXPECT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 65536, PR_UINT32_MAX), NS_OK);
    PRUint32 written = 0;
    EXPECT_EQ(out->Write(aText.data(), PRUint32(aText.size()), &written), NS_OK);
    // Marks the end of the input; without it the parser would keep waiting for more and mDone
    // would not be set.
    out->Close();
    nsRefPtr<Collector> collector = new Collector();
    nsCOMPtr<ovISAXParser> parser = Create<ovISAXParser>(OV_SAXPARSER_CONTRACTID);
    EXPECT_EQ(parser->Start(collector, in, MainQueue()), NS_OK);
    // Callbacks are delivered on the main queue, so this thread has to run that queue itself until
    // the collector is done.
    EXPECT_TRUE(PumpMainUntil([&] { return collector->mDone; }));
    return collector->mText;
  }

  // The test searches only for the leading "CANARY", so a partly leaked value is caught too.
  static constexpr const char* kCanary = "CANARY-7f3e9b21-do-not-read";
  static inline std::filesystem::path sDir;
  static inline std::unique_ptr<ovtest::ListeningSocket> sListener;
  static inline int sPort = 0;
};

// A high-water mark for the whole process, in kilobytes on Linux. It never falls, so the
// difference between two calls is the growth beyond every earlier peak.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sanitizers slow libxml2's text merging by an order of magnitude; the bound
// is there to catch an expansion that never ends, not a slow build.
#if defined(OV_ADDRESS_SANITIZER) || defined(OV_THREAD_SANITIZER)
constexpr std::chrono::seconds kParseBound(60);
#else
constexpr std::chrono::seconds kParseBound(10);
#endif

TEST_F(HostileInputTest, NothingIsOpenedAndEveryParseIsBounded) {
  using Clock = std::chrono::steady_clock;
  struct Road {
    // The three helpers share one signature, so every corpus entry goes through each of them: 9
    // documents by 3 roads, 27 parses.
    const char* name;
    std::string (*parse)(const std::string&);
  } roads[] = {{"reader", ThroughReader}, {"Parse", ThroughDocument}, {"SAX", ThroughSAX}};
  for (const Hostile& h : Corpus()) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(h.why) + " through " + road.name);
      long before = PeakKilobytes();
      auto start = Clock::now();
      std::string result = road.parse(h.text);
      EXPECT_LT(Clock::now() - start, kParseBound);
      // Both sides are in kilobytes, so the limit is 512 MiB of new peak memory for one parse.
      EXPECT_LT(PeakKilobytes() - before, 512L * 1024) << "bounded memory";
      EXPECT_EQ(result.find("CANARY"), std::string::npos) << "no canary byte";
      EXPECT_LT(result.size(), 8u << 20) << "no runaway expansion";
      EXPECT_EQ(gLoaderCalls, 0) << "no loader call";
    }
  }
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  // Asked once, after all parses: a finished connection waits in the listen queue until accepted,
  // so one made by any earlier parse would still show up here.
  int connection = accept(sListener->Fd(), reinterpret_cast<sockaddr*>(&peer), &length);
  EXPECT_LT(connection, 0) << "no connection reached the listening socket";
  if (connection >= 0) close(connection);
}

// The same loader is reached by a plain libxml2 parse that asks for
// entities: the counting above can see a load.
TEST_F(HostileInputTest, TheCountingLoaderSeesUnguardedLoads) {
  std::string text = Corpus()[0].text;
  int before = gLoaderCalls;
  // XML_PARSE_NOENT asks libxml2 to substitute entities, which makes it fetch the external one
  // through the installed loader.
  xmlDocPtr document = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr,
                                     XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document) xmlFreeDoc(document);
  EXPECT_GT(gLoaderCalls, before);
  // Takes back the calls made on purpose here, which would otherwise count against the other test.
  gLoaderCalls = before;
}

// Internal entities still work through the reader and Parse.
TEST_F(HostileInputTest, InternalEntitiesStillExpand) {
  std::string text = "<!DOCTYPE a [<!ENTITY e \"inner &amp; text\">]><a xmlns=\"urn:x\"><p>&e;</p></a>";
  // The &amp; inside the entity's value becomes a plain ampersand when &e; is expanded, and the
  // writer escapes it again, so the output shows it once as &amp; and not doubly escaped.
  EXPECT_EQ(ThroughDocument(text), "<a xmlns=\"urn:x\"><p>inner &amp; text</p></a>\n");
}

}  // namespace
