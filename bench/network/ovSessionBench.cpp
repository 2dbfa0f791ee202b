// Sessions between two real hosts (alice and bob, ovhost with the session
// lab module, direct TCP with TLS at level 6) beside the same XML text over
// a pair of plain NSS TLS sockets in this process, read with libxml2's push
// parser: packets per second at level 0 (200 B and 64 KiB elements) and the
// round trip of a level-3 packet and its acknowledgement (p50, p99, and the
// CPU time both ends spent a round trip).
// Like-for-like: the same element texts (the baseline writes the ack header
// the session adds), the same TLS version and suite NSS picks, Nagle left on
// as the direct mechanism leaves it. The hosts' socket and polling threads
// stay awake a moment after each piece of work before they block; the
// round-trip baseline's readers do the same (argument 1) or block at once
// (argument 0).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <nss.h>
#include <pk11pub.h>
#include <prio.h>
#include <prnetdb.h>
#include <ssl.h>
#include <sslproto.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"
#include "core/src/ovStayAwake.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

// The lab packet's compact form: <Seq> then <Pad>, then the ack header a
// level-3 send adds.
std::string Element(unsigned aSeq, size_t aPad, bool aLevel3) {
  std::string text = "<Lab xmlns=\"urn:Ovelandi:Test.Lab\"><Seq>" + std::to_string(aSeq) + "</Seq>";
  if (aPad) text += "<Pad>" + std::string(aPad, 'p') + "</Pad>";
  if (aLevel3)
    text += "<ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>" + std::to_string(aSeq) + "</AcknowledgeID>";
  return text + "</Lab>";
}

// The pad that makes a level-0 element of about aBytes.
size_t PadFor(size_t aBytes) {
  size_t bare = Element(0, 1, false).size() - 1;
  return aBytes > bare ? aBytes - bare : 1;
}

std::string Ack(unsigned aSeq) {
  return "<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>" + std::to_string(aSeq) +
         "</AcknowledgeID><AcknowledgeStatus>0</AcknowledgeStatus></ack>";
}

void Percentiles(benchmark::State& aState, std::vector<long long> aMicros) {
  if (aMicros.empty()) return;
  std::sort(aMicros.begin(), aMicros.end());
  aState.counters["p50_us"] = double(aMicros[aMicros.size() / 2]);
  aState.counters["p99_us"] = double(aMicros[std::min(aMicros.size() - 1, aMicros.size() * 99 / 100)]);
}

// CPU time of every thread of process aPid so far, in microseconds (the
// scheduler's own account, not the tick-grained one); -1 when unknown.
long long ProcessCpuMicros(pid_t aPid) {
  const std::string tasks = "/proc/" + std::to_string(aPid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  long long nanos = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    FILE* f = fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
    if (!f) continue;
    long long ran = 0;
    if (fscanf(f, "%lld", &ran) == 1) nanos += ran;
    fclose(f);
  }
  closedir(dir);
  return nanos / 1000;
}

long long OwnCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

// ---- the two hosts ----

struct Hosts {
  LabHost alice, bob;
  std::string aliceId, bobId;
  bool ready = false;
  std::string error;
};

// Stopped at exit (before the world's directory goes). Started with the
// default log severity, which writes a line per packet sent and received,
// or with "-ovlogseverity skin" (aQuiet).
Hosts& TwoHosts(bool aQuiet) {
  SessionWorld::Get();
  static Hosts loud, quiet;
  Hosts& hosts = aQuiet ? quiet : loud;
  if (hosts.ready || !hosts.error.empty()) return hosts;
  {
    Hosts* h = &hosts;
    std::vector<std::string> arguments;
    if (aQuiet) arguments = {"-ovlogseverity", "skin"};
    SessionWorld& world = SessionWorld::Get();
    if (!world.Ready()) {
      h->error = world.Error();
      return hosts;
    }
    h->aliceId = world.UserId("alice");
    h->bobId = world.UserId("bob");
    std::string aliceProfile = world.MakeProfile("alice", {});
    std::string bobProfile = world.MakeProfile("bob", {"alice"});
    if (!h->alice.Start("alice", aliceProfile, arguments) || !h->bob.Start("bob", bobProfile, arguments)) {
      h->error = h->alice.Error() + h->bob.Error();
      return hosts;
    }
    h->alice.Ask("prime " + h->bobId + " " + std::to_string(h->bob.Port()));
    h->bob.Ask("prime " + h->aliceId + " " + std::to_string(h->alice.Port()));
    std::string opened = h->alice.Ask("session " + h->bobId);
    if (opened.rfind("ok", 0) != 0 || h->bob.Ask("find " + h->aliceId).rfind("ok", 0) != 0) {
      h->error = "no session: " + opened;
      return hosts;
    }
    h->bob.Ask("keep 0");
    h->ready = true;
  }
  return hosts;
}

void BM_HostsLevel0(benchmark::State& aState) {
  Hosts& hosts = TwoHosts(aState.range(1) != 0);
  if (!hosts.ready) {
    aState.SkipWithError(hosts.error.c_str());
    return;
  }
  const size_t pad = PadFor(size_t(aState.range(0)));
  const int batch = aState.range(0) > 4096 ? 200 : 5000;
  long long packets = 0;
  for (auto _ : aState) {
    hosts.bob.Ask("forget");
    auto start = std::chrono::steady_clock::now();
    std::string sent = hosts.alice.Ask("send " + hosts.bobId + " " + std::to_string(batch) + " 0 " + std::to_string(pad));
    std::string counted = hosts.bob.Ask("count " + std::to_string(batch) + " 60000");
    auto end = std::chrono::steady_clock::now();
    if (sent != "ok" || counted != "ok " + std::to_string(batch)) {
      aState.SkipWithError((sent + " / " + counted).c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    packets += batch;
  }
  aState.SetItemsProcessed(packets);
  aState.SetBytesProcessed(packets * int64_t(Element(0, pad, false).size()));
}

void BM_HostsLevel3RoundTrip(benchmark::State& aState) {
  Hosts& hosts = TwoHosts(aState.range(0) != 0);
  if (!hosts.ready) {
    aState.SkipWithError(hosts.error.c_str());
    return;
  }
  hosts.bob.Ask("answer 0 ok");
  const int count = 1000;
  std::vector<long long> micros;
  long long cpu = 0;
  for (auto _ : aState) {
    const long long cpuBefore = ProcessCpuMicros(hosts.alice.Pid()) + ProcessCpuMicros(hosts.bob.Pid());
    auto start = std::chrono::steady_clock::now();
    std::istringstream answer(hosts.alice.Ask("rtt " + hosts.bobId + " " + std::to_string(count) + " 32"));
    auto end = std::chrono::steady_clock::now();
    cpu += ProcessCpuMicros(hosts.alice.Pid()) + ProcessCpuMicros(hosts.bob.Pid()) - cpuBefore;
    std::string ok;
    answer >> ok;
    if (ok != "ok") {
      aState.SkipWithError(answer.str().c_str());
      return;
    }
    for (long long us; answer >> us;) micros.push_back(us);
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  aState.SetItemsProcessed(int64_t(micros.size()));
  Percentiles(aState, micros);
  if (!micros.empty()) aState.counters["cpu_us_per_rtt"] = double(cpu) / double(micros.size());
}

// ---- the baseline: NSS TLS sockets and libxml2's push parser ----

// Counts the elements below the stream's root as they end; the reader
// hands each one to aOnElement.
class ElementReader {
 public:
  explicit ElementReader(std::function<void()> aOnElement) : mOnElement(std::move(aOnElement)) {
    // Only these callbacks: libxml2's own defaults expect the parser
    // context as their user data.
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = [](void* aSelf, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                                int, int, const xmlChar**) { ++static_cast<ElementReader*>(aSelf)->mDepth; };
    handler.endElementNs = [](void* aSelf, const xmlChar*, const xmlChar*, const xmlChar*) {
      auto* self = static_cast<ElementReader*>(aSelf);
      if (--self->mDepth == 1) self->mOnElement();
    };
    handler.characters = [](void*, const xmlChar*, int) {};
    mParser = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
    xmlCtxtUseOptions(mParser, XML_PARSE_NONET | XML_PARSE_HUGE);
  }
  ~ElementReader() { xmlFreeParserCtxt(mParser); }
  bool Push(const char* aBytes, int aLength) { return xmlParseChunk(mParser, aBytes, aLength, 0) == 0; }

 private:
  std::function<void()> mOnElement;
  xmlParserCtxtPtr mParser;
  int mDepth = 0;
};

SECStatus AcceptAny(void*, PRFileDesc*, PRBool, PRBool) { return SECSuccess; }

bool SendAll(PRFileDesc* aFd, const std::string& aText) {
  for (size_t at = 0; at < aText.size();) {
    PRInt32 n = PR_Send(aFd, aText.data() + at, PRInt32(aText.size() - at), 0, PR_INTERVAL_NO_TIMEOUT);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

struct TlsPair {
  PRFileDesc* client = nullptr;
  PRFileDesc* server = nullptr;
  bool ready = false;
  std::string error;
};

// bob serves, alice connects with her certificate; both at TLS 1.2-1.3.
TlsPair& Pair() {
  static TlsPair* pair = [] {
    auto* p = new TlsPair();
    SessionWorld& world = SessionWorld::Get();
    if (!world.Ready()) {
      p->error = world.Error();
      return p;
    }
    const std::string db = world.Pki() + "/benchdb";
    const std::string pki = world.Pki();
    const std::string commands[] = {
        "mkdir -p " + db,
        "certutil -N -d sql:" + db + " --empty-password",
        "certutil -A -d sql:" + db + " -n users -t CT,C,C -i " + pki + "/users-ca.pem",
        "pk12util -i " + pki + "/bob.p12 -d sql:" + db + " -W ''",
        "certutil -d sql:" + db + " --rename -n 'Ovelandi User Certificate' --new-n bob",
        "pk12util -i " + pki + "/alice.p12 -d sql:" + db + " -W ''",
        "certutil -d sql:" + db + " --rename -n 'Ovelandi User Certificate' --new-n alice",
    };
    for (const std::string& command : commands)
      if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
        p->error = command;
        return p;
      }
    if (NSS_InitReadWrite(("sql:" + db).c_str()) != SECSuccess || NSS_SetDomesticPolicy() != SECSuccess ||
        SSL_ConfigServerSessionIDCache(0, 0, 0, nullptr) != SECSuccess) {
      p->error = "NSS";
      return p;
    }
    CERTCertificate* cert = PK11_FindCertFromNickname("bob", nullptr);
    SECKEYPrivateKey* key = cert ? PK11_FindKeyByAnyCert(cert, nullptr) : nullptr;
    if (!key) {
      p->error = "bob's key";
      return p;
    }
    PRFileDesc* listener = PR_NewTCPSocket();
    PRNetAddr address;
    PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &address);
    PR_Bind(listener, &address);
    PR_Listen(listener, 1);
    PR_GetSockName(listener, &address);
    SSLVersionRange range = {SSL_LIBRARY_VERSION_TLS_1_2, SSL_LIBRARY_VERSION_TLS_1_3};
    std::thread accept([&] {
      PRFileDesc* fd = PR_Accept(listener, nullptr, PR_INTERVAL_NO_TIMEOUT);
      PRFileDesc* ssl = SSL_ImportFD(nullptr, fd);
      SSL_OptionSet(ssl, SSL_SECURITY, PR_TRUE);
      SSL_OptionSet(ssl, SSL_HANDSHAKE_AS_SERVER, PR_TRUE);
      SSL_OptionSet(ssl, SSL_REQUEST_CERTIFICATE, PR_TRUE);
      SSL_VersionRangeSet(ssl, &range);
      SSL_AuthCertificateHook(ssl, AcceptAny, nullptr);
      SSL_ConfigServerCert(ssl, cert, key, nullptr, 0);
      SSL_ResetHandshake(ssl, PR_TRUE);
      SSL_ForceHandshake(ssl);
      p->server = ssl;
    });
    PRFileDesc* fd = PR_NewTCPSocket();
    PR_Connect(fd, &address, PR_INTERVAL_NO_TIMEOUT);
    PRFileDesc* ssl = SSL_ImportFD(nullptr, fd);
    SSL_OptionSet(ssl, SSL_SECURITY, PR_TRUE);
    SSL_OptionSet(ssl, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE);
    SSL_VersionRangeSet(ssl, &range);
    SSL_SetURL(ssl, world.UserId("bob").c_str());
    SSL_AuthCertificateHook(ssl, AcceptAny, nullptr);
    SSL_GetClientAuthDataHook(ssl, NSS_GetClientAuthData, const_cast<char*>("alice"));
    SSL_ResetHandshake(ssl, PR_FALSE);
    bool shaken = SSL_ForceHandshake(ssl) == SECSuccess;
    accept.join();
    PR_Close(listener);
    if (!shaken || !p->server) {
      p->error = "TLS handshake";
      return p;
    }
    p->client = ssl;
    // The stream's opening tags, as the hosts write them.
    SendAll(p->client, "<stream>");
    SendAll(p->server, "<stream id=\"AAAAAAAAAAAAAAAAAAAAAAAA\">");
    p->ready = true;
    return p;
  }();
  return *pair;
}

// Reads aFd into a reader until aDone. With aStayAwake the reader first
// tries without waiting for as long as the hosts' threads stay awake, and
// only then blocks.
void ReadUntil(PRFileDesc* aFd, ElementReader& aReader, const std::function<bool()>& aDone,
               bool aStayAwake = false) {
  char buffer[65536];
  while (!aDone()) {
    PRInt32 n = -1;
    if (aStayAwake) {
      OV_StayAwake(kOvAwakeBeforeSleeping, [&] {
        n = PR_Recv(aFd, buffer, sizeof(buffer), 0, PR_INTERVAL_NO_WAIT);
        return n >= 0 || (PR_GetError() != PR_WOULD_BLOCK_ERROR && PR_GetError() != PR_IO_TIMEOUT_ERROR);
      });
    }
    if (n < 0) n = PR_Recv(aFd, buffer, sizeof(buffer), 0, PR_INTERVAL_NO_TIMEOUT);
    if (n <= 0 || !aReader.Push(buffer, n)) return;
  }
}

// One reader per direction for the whole run: the streams stay open
// between benchmarks. Bob's reader answers each element with its
// acknowledgement while aAnswer is set.
struct Readers {
  std::atomic<long> atBob{0}, atAlice{0};
  std::atomic<bool> answer{false};
  ElementReader bob{[this] {
    long n = atBob++;
    if (answer.load()) SendAll(Pair().server, Ack(unsigned(n)));
  }};
  ElementReader alice{[this] { ++atAlice; }};
};

Readers& StreamReaders() {
  static Readers* readers = new Readers();
  return *readers;
}

void BM_NssLibxml2Level0(benchmark::State& aState) {
  TlsPair& pair = Pair();
  if (!pair.ready) {
    aState.SkipWithError(pair.error.c_str());
    return;
  }
  Readers& readers = StreamReaders();
  readers.answer = false;
  const size_t pad = PadFor(size_t(aState.range(0)));
  const int batch = aState.range(0) > 4096 ? 200 : 5000;
  long long packets = 0;
  for (auto _ : aState) {
    auto start = std::chrono::steady_clock::now();
    const long expected = readers.atBob.load() + batch;
    std::thread writer([&] {
      for (int i = 0; i < batch; ++i) SendAll(pair.client, Element(unsigned(i), pad, false));
    });
    ReadUntil(pair.server, readers.bob, [&] { return readers.atBob.load() >= expected; });
    writer.join();
    auto end = std::chrono::steady_clock::now();
    if (readers.atBob.load() < expected) {
      aState.SkipWithError("bob's stream broke");
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    packets += batch;
  }
  aState.SetItemsProcessed(packets);
  aState.SetBytesProcessed(packets * int64_t(Element(0, pad, false).size()));
}

void BM_NssLibxml2Level3RoundTrip(benchmark::State& aState) {
  TlsPair& pair = Pair();
  if (!pair.ready) {
    aState.SkipWithError(pair.error.c_str());
    return;
  }
  Readers& readers = StreamReaders();
  readers.answer = true;
  const bool awake = aState.range(0) != 0;
  const int count = 1000;
  // Bob stops once he answered the element numbered last; -1 until known.
  std::atomic<long> last{-1};
  std::thread bob([&] {
    ReadUntil(
        pair.server, readers.bob, [&] { return last.load() >= 0 && readers.atBob.load() > last.load(); }, awake);
  });
  std::vector<long long> micros;
  long long cpu = 0;
  long sentAll = readers.atBob.load();
  bool broke = false;
  for (auto _ : aState) {
    const long long cpuBefore = OwnCpuMicros();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count && !broke; ++i, ++sentAll) {
      auto sent = std::chrono::steady_clock::now();
      const long want = readers.atAlice.load() + 1;
      SendAll(pair.client, Element(unsigned(sentAll), 32, true));
      ReadUntil(
          pair.client, readers.alice, [&] { return readers.atAlice.load() >= want; }, awake);
      broke = readers.atAlice.load() < want;
      micros.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent).count());
    }
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += OwnCpuMicros() - cpuBefore;
  }
  // One more element, which bob knows as his last.
  last = sentAll;
  const long want = readers.atAlice.load() + 1;
  SendAll(pair.client, Element(unsigned(sentAll), 32, true));
  ReadUntil(pair.client, readers.alice, [&] { return readers.atAlice.load() >= want; });
  bob.join();
  readers.answer = false;
  if (broke) {
    aState.SkipWithError("the stream broke");
    return;
  }
  aState.SetItemsProcessed(int64_t(micros.size()));
  Percentiles(aState, micros);
  if (!micros.empty()) aState.counters["cpu_us_per_rtt"] = double(cpu) / double(micros.size());
}

}  // namespace

// Second argument: 1 for hosts logging at "skin" only.
BENCHMARK(BM_HostsLevel0)->Args({200, 0})->Args({65536, 0})->Args({200, 1})->Args({65536, 1})->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NssLibxml2Level0)->Arg(200)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostsLevel3RoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Argument: 1 for readers that stay awake as the hosts' threads do.
BENCHMARK(BM_NssLibxml2Level3RoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
