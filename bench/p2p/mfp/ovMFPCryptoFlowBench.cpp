// The MFP engine with the NSS crypto callback (alice and bob of the test
// PKI) over loopback, beside baselines in the same run:
// - one ordered flow of 64 MiB beside a plain UDP blast of the same bytes
//   in 1424-byte datagrams, each encrypted with AES-128-CTR (a context per
//   packet, as NSS offers it) and tagged with truncated HMAC-SHA1, checked
//   and decrypted on the receiving thread;
// - the same flow beside a TLS stream of the same bytes through two
//   descriptor wrappers at level 6 (alice's client, bob's server, each
//   with its certificate from the same database);
// - handshakes per second (a fresh initiator instance each time, its
//   creation outside the timing) beside the RSA and SHA-1 operations those
//   handshakes ask the callback for, done with NSS's own calls: per
//   signData one SHA-1 RSA signature, per verifyDataSignature one
//   verification, per certTrust one certificate verification, per key
//   part created one PKCS#1 encryption (and a decryption for the
//   responder's), per combine one decryption, per hash one SHA-1 digest.
//   The counts are what the handshake row measured (its counters). The
//   handshakes run twice: all from 127.0.0.1, and each from a loopback
//   address of its own, clear of the responder's per-address hello limit.
// Floors beside them, doing only the work each must do:
// - the same bytes in 1424-byte datagrams, each sealed and opened by a
//   negotiated session key of our own (AES-128-CTR, HMAC-SHA1 tag, replay
//   window) over two loopback UDP sockets, no flow control or
//   acknowledgements;
// - the RSA and SHA-1 operations of a handshake asked of the NSS callback
//   through its own dispatch, by selector, as the engine asks them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <poll.h>
#include <sechash.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MFPCryptoWorld.h"
#include "ovDeploymentSettings.h"
#include "ovMFPEngine.h"
#include "ovMFPTestAddresses.h"
#include "ovMFPTransfer.h"
#include "ovModuleTestSupport.h"
#include "WrapperBenchSupport.h"
#include "ovINetworkContext.h"
#include "ovIUserCredentials.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"
#include "p2p/mfp/crypto/ovMFPSessionKey.h"
#include "p2p/mfp/engine/ovMFPInstance.h"

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr size_t kDatagramPlain = 1424;

mfpcrypto::World& World() {
  static ovtest::ModuleEnvironment* sEnvironment = [] {
    auto* environment = new ovtest::ModuleEnvironment(ovtest::ModuleRuntimeOptions{true, true});
    environment->SetUp();
    return environment;
  }();
  (void)sEnvironment;
  return mfpcrypto::World::Get();
}

std::string Identity(const char* aUser) { return std::string(aUser) + "@" OV_USERS_DOMAIN; }

struct sockaddr_storage LoopbackOf(MFP_instance_h aInstance) {
  return ovMFPStorage(ovMFPLoopback(ovMFPPortOf(aInstance)));
}

// The callback's selectors counted on the way through.
struct Counting {
  ovMFPCryptoCallback* callback = nullptr;
  std::array<std::atomic<uint64_t>, 32> calls{};
  static int Dispatch(uint32_t aSelector, void* aParams, void* aContext) {
    auto* self = static_cast<Counting*>(aContext);
    if (aSelector >= 1000 && aSelector < 1032) ++self->calls[aSelector - 1000];
    return ovMFPCryptoCallback::Dispatch(aSelector, aParams, self->callback);
  }
  uint64_t Of(int aSelector) const { return calls[aSelector - 1000].load(); }
};

void BM_MFPFlowNSSCallback(benchmark::State& aState) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  nsRefPtr<ovMFPCryptoCallback> aliceCallback = World().Callback("alice");
  nsRefPtr<ovMFPCryptoCallback> bobCallback = World().Callback("bob");
  if (!aliceCallback || !bobCallback) return aState.SkipWithError("no callbacks");
  MFP_instance_h alice = MFP_instance_create(0, ovMFPCryptoCallback::GetDispatch(), aliceCallback.get());
  MFP_instance_h bob = MFP_instance_create(0, ovMFPCryptoCallback::GetDispatch(), bobCallback.get());
  struct sockaddr_storage to = LoopbackOf(bob);
  int port = MFP_port_open(bob, 7);
  const std::string identity = Identity("bob");
  int64_t moved = 0;
  for (auto _ : aState) {
    int flow = MFP_flow_open(alice, &to, 1, 0, identity.data(), int(identity.size()), 7, 1 << 20, 1 << 20, 0, 0);
    const int messages = int(kBytes / ovMFPTransfer::kMessage);
    ovMFPTransferResult result = ovMFPTransfer::Run(alice, flow, bob, port, messages, 1 << 20, 60000);
    if (!result.accepted || result.writerFailed || !result.intact || result.received != messages) {
      aState.SkipWithError("the transfer did not arrive intact");
      break;
    }
    moved += int64_t(messages) * ovMFPTransfer::kMessage;
  }
  aState.SetBytesProcessed(moved);
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}
BENCHMARK(BM_MFPFlowNSSCallback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One direction's AES-128-CTR and HMAC-SHA1 keys in the internal slot.
struct NSSKeys {
  PK11SymKey* aes = nullptr;
  PK11SymKey* mac = nullptr;
  NSSKeys() {
    PK11SlotInfo* slot = PK11_GetInternalSlot();
    unsigned char raw[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    SECItem rawItem = {siBuffer, raw, 16};
    aes = PK11_ImportSymKey(slot, CKM_AES_CTR, PK11_OriginUnwrap, CKA_ENCRYPT, &rawItem, nullptr);
    mac = PK11_ImportSymKey(slot, CKM_SHA_1_HMAC, PK11_OriginUnwrap, CKA_SIGN, &rawItem, nullptr);
    PK11_FreeSlot(slot);
  }
  ~NSSKeys() {
    if (aes) PK11_FreeSymKey(aes);
    if (mac) PK11_FreeSymKey(mac);
  }
  static CK_AES_CTR_PARAMS Counter(uint64_t aNumber) {
    CK_AES_CTR_PARAMS ctr = {32, {0, 0, 0x12, 0x34}};
    for (int i = 0; i < 8; ++i) ctr.cb[4 + i] = (unsigned char)(aNumber >> (56 - 8 * i));
    ctr.cb[15] = 1;
    return ctr;
  }
  // Number, ciphertext, 20-byte tag; the datagram's length.
  size_t Seal(uint64_t aNumber, const unsigned char* aPlain, size_t aLength, unsigned char* aOut) const {
    CK_AES_CTR_PARAMS ctr = Counter(aNumber);
    SECItem param = {siBuffer, reinterpret_cast<unsigned char*>(&ctr), sizeof ctr};
    memcpy(aOut, ctr.cb + 4, 8);
    PK11Context* enc = PK11_CreateContextBySymKey(CKM_AES_CTR, CKA_ENCRYPT, aes, &param);
    int out = 0;
    PK11_CipherOp(enc, aOut + 8, &out, int(aLength), aPlain, int(aLength));
    PK11_DestroyContext(enc, PR_TRUE);
    SECItem none = {siBuffer, nullptr, 0};
    PK11Context* tagger = PK11_CreateContextBySymKey(CKM_SHA_1_HMAC, CKA_SIGN, mac, &none);
    unsigned int tagLength = 0;
    PK11_DigestBegin(tagger);
    PK11_DigestOp(tagger, aOut, unsigned(8 + aLength));
    PK11_DigestFinal(tagger, aOut + 8 + aLength, &tagLength, 20);
    PK11_DestroyContext(tagger, PR_TRUE);
    return 8 + aLength + 20;
  }
  // False when the tag is wrong.
  bool Open(const unsigned char* aIn, size_t aLength, unsigned char* aPlain) const {
    if (aLength < 28) return false;
    const size_t length = aLength - 28;
    SECItem none = {siBuffer, nullptr, 0};
    PK11Context* checker = PK11_CreateContextBySymKey(CKM_SHA_1_HMAC, CKA_SIGN, mac, &none);
    unsigned char tag[20];
    unsigned int tagLength = 0;
    PK11_DigestBegin(checker);
    PK11_DigestOp(checker, aIn, unsigned(8 + length));
    PK11_DigestFinal(checker, tag, &tagLength, 20);
    PK11_DestroyContext(checker, PR_TRUE);
    if (NSS_SecureMemcmp(tag, aIn + 8 + length, 20) != 0) return false;
    uint64_t number = 0;
    for (int i = 0; i < 8; ++i) number = (number << 8) | aIn[i];
    CK_AES_CTR_PARAMS ctr = Counter(number);
    SECItem param = {siBuffer, reinterpret_cast<unsigned char*>(&ctr), sizeof ctr};
    PK11Context* dec = PK11_CreateContextBySymKey(CKM_AES_CTR, CKA_DECRYPT, aes, &param);
    int out = 0;
    PK11_CipherOp(dec, aPlain, &out, int(length), aIn + 8, int(length));
    PK11_DestroyContext(dec, PR_TRUE);
    return true;
  }
};

void BM_UdpBlastAesCtrHmacNSS(benchmark::State& aState) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  NSSKeys keys;
  if (!keys.aes || !keys.mac) return aState.SkipWithError("no NSS keys");
  int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in any = ovMFPLoopback(0);
  bind(receiver, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
  int size = 8 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t length = sizeof any;
  getsockname(receiver, reinterpret_cast<struct sockaddr*>(&any), &length);
  struct sockaddr_in target = ovMFPLoopback(ntohs(any.sin_port));
  std::atomic<int64_t> moved{0};
  uint64_t number = 0;
  for (auto _ : aState) {
    const size_t datagrams = (kBytes + kDatagramPlain - 1) / kDatagramPlain;
    std::atomic<bool> done{false};
    std::thread reading([&] {
      std::vector<unsigned char> datagram(2048), plain(2048);
      while (true) {
        struct pollfd ready = {receiver, POLLIN, 0};
        if (poll(&ready, 1, done ? 0 : 100) <= 0) {
          if (done) break;
          continue;
        }
        ssize_t got = recv(receiver, datagram.data(), datagram.size(), 0);
        if (got > 0 && keys.Open(datagram.data(), size_t(got), plain.data())) moved += int64_t(got) - 28;
      }
    });
    std::vector<unsigned char> plain(kDatagramPlain, 0x5A), datagram(kDatagramPlain + 64);
    for (size_t i = 0; i < datagrams; ++i) {
      size_t n = keys.Seal(++number, plain.data(), kDatagramPlain, datagram.data());
      sendto(sender, datagram.data(), n, 0, reinterpret_cast<struct sockaddr*>(&target), sizeof target);
    }
    done = true;
    reading.join();
  }
  // Only what arrived and checked counts.
  aState.SetBytesProcessed(moved.load());
  close(sender);
  close(receiver);
}
BENCHMARK(BM_UdpBlastAesCtrHmacNSS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The flow's floor: the blast above with each datagram sealed and opened by
// our own session key instead of NSS contexts made per packet.
void BM_UdpBlastSessionKey(benchmark::State& aState) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  const PRUint8 near[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  const PRUint8 far[24] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};
  ovMFPSessionKey* sealing = nullptr;
  ovMFPSessionKey* opening = nullptr;
  if (ovMFPSessionKey::CreateFromParts(near, 16, far, 24, 0x1234, 0x0042, &sealing) != MFP_callback_noErr ||
      ovMFPSessionKey::CreateFromParts(far, 24, near, 16, 0x1234, 0x0042, &opening) != MFP_callback_noErr) {
    delete sealing;
    return aState.SkipWithError("no session keys");
  }
  int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in any = ovMFPLoopback(0);
  bind(receiver, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
  int size = 8 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t length = sizeof any;
  getsockname(receiver, reinterpret_cast<struct sockaddr*>(&any), &length);
  struct sockaddr_in target = ovMFPLoopback(ntohs(any.sin_port));
  std::atomic<int64_t> moved{0};
  std::atomic<int64_t> refused{0};
  int64_t sent = 0;
  bool sealed = true;
  for (auto _ : aState) {
    const size_t datagrams = (kBytes + kDatagramPlain - 1) / kDatagramPlain;
    std::atomic<bool> done{false};
    std::thread reading([&] {
      std::vector<unsigned char> datagram(2048), plain(2048);
      while (true) {
        struct pollfd ready = {receiver, POLLIN, 0};
        if (poll(&ready, 1, done ? 0 : 100) <= 0) {
          if (done) break;
          continue;
        }
        ssize_t got = recv(receiver, datagram.data(), datagram.size(), 0);
        if (got <= 0) continue;
        size_t plainLength = plain.size();
        if (opening->Decrypt(datagram.data(), size_t(got), plain.data(), &plainLength) == MFP_callback_noErr &&
            plainLength == kDatagramPlain && plain[0] == 0x5A && plain[kDatagramPlain - 1] == 0x5A)
          moved += int64_t(plainLength);
        else
          ++refused;
      }
    });
    std::vector<unsigned char> plain(kDatagramPlain, 0x5A), datagram(kDatagramPlain + 64);
    for (size_t i = 0; i < datagrams; ++i) {
      size_t n = datagram.size();
      if (sealing->Encrypt(plain.data(), kDatagramPlain, datagram.data(), &n) != MFP_callback_noErr) {
        sealed = false;
        break;
      }
      sendto(sender, datagram.data(), n, 0, reinterpret_cast<struct sockaddr*>(&target), sizeof target);
      ++sent;
    }
    done = true;
    reading.join();
    if (!sealed) {
      aState.SkipWithError("the session key refused to seal");
      break;
    }
  }
  // Only what arrived and opened counts.
  aState.SetBytesProcessed(moved.load());
  aState.counters["lost"] = double(sent - moved.load() / int64_t(kDatagramPlain) - refused.load());
  aState.counters["refused"] = double(refused.load());
  close(sender);
  close(receiver);
  delete sealing;
  delete opening;
}
BENCHMARK(BM_UdpBlastSessionKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A user's TLS environment on the world's database.
nsRefPtr<ovSSLModelSockets> Environment(const std::string& aUser) {
  nsCOMPtr<ovIUserCredentials> credentials;
  ovINetworkContext* context = World().Context(aUser);
  if (!context || NS_FAILED(context->GetUserCredentials(getter_AddRefs(credentials))) || !credentials) return nullptr;
  nsRefPtr<ovSSLModelSockets> environment = new ovSSLModelSockets();
  if (NS_FAILED(environment->Build(credentials, World().Trust()))) return nullptr;
  return environment;
}

void BM_TlsStreamLevel6(benchmark::State& aState) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  nsRefPtr<ovSSLModelSockets> aliceTls = Environment("alice");
  nsRefPtr<ovSSLModelSockets> bobTls = Environment("bob");
  if (!aliceTls || !bobTls) return aState.SkipWithError("no TLS environments");
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  int64_t moved = 0;
  for (auto _ : aState) {
    PRFileDesc *client, *server;
    ovbench::TcpPair(&client, &server);
    nsCOMPtr<ovFileDescWrapper> sender = new ovFileDescWrapper();
    nsCOMPtr<ovFileDescWrapper> receiver = new ovFileDescWrapper();
    sender->InitWithService(client, service);
    receiver->InitWithService(server, service);
    if (NS_FAILED(sender->SetSecurity(6, aliceTls, nsCString(Identity("bob").c_str()))) ||
        NS_FAILED(receiver->SetSSL(bobTls))) {
      aState.SkipWithError("TLS set-up");
      break;
    }
    if (!ovbench::Transfer(sender, receiver, kBytes)) {
      aState.SkipWithError("short transfer");
      break;
    }
    moved += int64_t(kBytes);
    sender->Close();
    receiver->Close();
  }
  aState.SetBytesProcessed(moved);
  service->Shutdown();
}
BENCHMARK(BM_TlsStreamLevel6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Selector counts of the last handshake row, for the baselines.
struct HandshakeWork {
  double sign = 0, verify = 0, trust = 0, initiatorPart = 0, responderPart = 0, combine = 0, hash = 0;
};
HandshakeWork gWork;

// Relays one initiator's datagrams to the responder from a socket of its own
// on another loopback address, and the answers back: the responder sees the
// initiator at that address. The engine binds its socket to any address,
// so on one host every instance would otherwise send from 127.0.0.1.
class AddressRelay {
 public:
  AddressRelay(const char* aAddress, const struct sockaddr_in& aResponder) : mResponder(aResponder) {
    mFront = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    mBack = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in front = ovMFPLoopback(0);
    struct sockaddr_in back = ovMFPLoopback(0, aAddress);
    socklen_t length = sizeof mFrontAddress;
    mReady = mFront >= 0 && mBack >= 0 &&
             bind(mFront, reinterpret_cast<struct sockaddr*>(&front), sizeof front) == 0 &&
             bind(mBack, reinterpret_cast<struct sockaddr*>(&back), sizeof back) == 0 &&
             getsockname(mFront, reinterpret_cast<struct sockaddr*>(&mFrontAddress), &length) == 0;
    if (mReady) mThread = std::thread([this] { Run(); });
  }
  ~AddressRelay() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    if (mFront >= 0) close(mFront);
    if (mBack >= 0) close(mBack);
  }
  bool Ready() const { return mReady; }
  // Where the initiator sends to reach the responder.
  struct sockaddr_storage Front() const { return ovMFPStorage(mFrontAddress); }

 private:
  void Run() {
    std::vector<unsigned char> datagram(65536);
    struct sockaddr_in initiator = {};
    bool known = false;
    while (!mStop) {
      struct pollfd ready[2] = {{mFront, POLLIN, 0}, {mBack, POLLIN, 0}};
      if (poll(ready, 2, 20) <= 0) continue;
      if (ready[0].revents & POLLIN) {
        socklen_t length = sizeof initiator;
        ssize_t got = recvfrom(mFront, datagram.data(), datagram.size(), MSG_DONTWAIT,
                               reinterpret_cast<struct sockaddr*>(&initiator), &length);
        if (got > 0) {
          known = true;
          sendto(mBack, datagram.data(), size_t(got), 0, reinterpret_cast<const struct sockaddr*>(&mResponder),
                 sizeof mResponder);
        }
      }
      if (ready[1].revents & POLLIN) {
        ssize_t got = recv(mBack, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (got > 0 && known)
          sendto(mFront, datagram.data(), size_t(got), 0, reinterpret_cast<struct sockaddr*>(&initiator),
                 sizeof initiator);
      }
    }
  }

  struct sockaddr_in mResponder;
  struct sockaddr_in mFrontAddress = {};
  int mFront = -1;
  int mBack = -1;
  bool mReady = false;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// Handshakes of fresh initiators with one responder; with aDistinct each
// initiator reaches it from its own loopback address (127.0.0.2, .3, …)
// through an AddressRelay set up outside the timing.
void RunHandshakes(benchmark::State& aState, bool aDistinct) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  Counting alice, bob;
  nsRefPtr<ovMFPCryptoCallback> aliceCallback = World().Callback("alice");
  nsRefPtr<ovMFPCryptoCallback> bobCallback = World().Callback("bob");
  if (!aliceCallback || !bobCallback) return aState.SkipWithError("no callbacks");
  alice.callback = aliceCallback.get();
  bob.callback = bobCallback.get();
  MFP_instance_h responder = MFP_instance_create(0, &Counting::Dispatch, &bob);
  const struct sockaddr_in responderAddress = ovMFPLoopback(ovMFPPortOf(responder));
  MFP_port_open(responder, 7);
  const std::string identity = Identity("bob");
  int64_t handshakes = 0;
  std::vector<double> times;
  std::array<uint64_t, 32> before{};
  for (int i = 0; i < 32; ++i) before[i] = alice.calls[i] + bob.calls[i];
  for (auto _ : aState) {
    aState.PauseTiming();
    MFP_instance_h initiator = MFP_instance_create(0, &Counting::Dispatch, &alice);
    std::unique_ptr<AddressRelay> relay;
    struct sockaddr_storage to = ovMFPStorage(responderAddress);
    if (aDistinct) {
      // 127.0.0.2 to 127.0.0.254, one address per handshake.
      const std::string address = "127.0.0." + std::to_string(2 + handshakes % 253);
      relay = std::make_unique<AddressRelay>(address.c_str(), responderAddress);
      if (!relay->Ready()) {
        MFP_instance_destroy(initiator);
        aState.SkipWithError("no relay on another loopback address");
        break;
      }
      to = relay->Front();
    }
    aState.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    int flow = MFP_flow_open(initiator, &to, 1, 0, identity.data(), int(identity.size()), 7, 0, 0, 0, 0);
    // A flow asks for its session with its first message.
    if (flow >= 0 && MFP_flow_write(initiator, flow, "x", 1, nullptr, 0) != 1) flow = -1;
    bool up = false;
    for (int spins = 0; spins < 600000 && flow >= 0; ++spins) {
      if (MFP_flow_session_state(initiator, flow) == MFP_session_up) {
        up = true;
        break;
      }
      std::this_thread::yield();
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    aState.PauseTiming();
    MFP_instance_destroy(initiator);
    relay.reset();
    aState.ResumeTiming();
    if (!up) {
      aState.SkipWithError("no session came up");
      break;
    }
    ++handshakes;
  }
  const uint64_t limited = ovMFPInstance_receiveStats(responder).hellosLimited;
  MFP_instance_destroy(responder);
  if (handshakes == 0) return;
  std::sort(times.begin(), times.end());
  aState.counters["p50_ms"] = times[times.size() / 2];
  aState.counters["retried"] = double(std::count_if(times.begin(), times.end(), [](double t) { return t > 1000; }));
  aState.counters["hellosLimited"] = double(limited);
  auto per = [&](int aSelector) {
    return double(alice.Of(aSelector) + bob.Of(aSelector) - before[aSelector - 1000]) / double(handshakes);
  };
  gWork = {per(MFP_selector_signData),        per(MFP_selector_verifyDataSignature),
           per(MFP_selector_certTrust),       per(MFP_selector_newInitiatorKeyPart),
           per(MFP_selector_newResponderKeyPart), per(MFP_selector_combineKeyParts),
           per(MFP_selector_hash)};
  aState.counters["signData"] = gWork.sign;
  aState.counters["verify"] = gWork.verify;
  aState.counters["certTrust"] = gWork.trust;
  aState.counters["initiatorPart"] = gWork.initiatorPart;
  aState.counters["responderPart"] = gWork.responderPart;
  aState.counters["combine"] = gWork.combine;
  aState.counters["hash"] = gWork.hash;
  aState.SetItemsProcessed(handshakes);
}

// Both rows are kept. Every initiator here is 127.0.0.1: the responder's
// per-address limit on its hellos holds some back until the initiator's
// next hello 1.5 s later, as it would a burst of sessions from one host
// (the "retried" and "hellosLimited" counters).
void BM_MFPHandshakes(benchmark::State& aState) { RunHandshakes(aState, false); }
BENCHMARK(BM_MFPHandshakes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// Initiators on distinct hosts, each within its per-address limit: the
// handshake's own cost, plus a relay hop per datagram.
void BM_MFPHandshakesDistinctAddresses(benchmark::State& aState) { RunHandshakes(aState, true); }
BENCHMARK(BM_MFPHandshakesDistinctAddresses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// Does aCount of an operation (a fractional count: the whole part each
// time, the rest every so often, so the average holds).
template <class F>
void Repeat(double aCount, uint64_t aRound, F aOperation) {
  int whole = int(aCount);
  double rest = aCount - whole;
  if (rest > 0 && double(aRound % 100) < rest * 100) ++whole;
  for (int i = 0; i < whole; ++i) aOperation();
}

void BM_RawRSAAndSHA1(benchmark::State& aState) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  if (gWork.sign == 0) return aState.SkipWithError("run after BM_MFPHandshakes");
  nsCOMPtr<ovICertificate> aliceCert = World().Certificate("alice");
  nsCOMPtr<ovICertificate> bobCert = World().Certificate("bob");
  CERTCertificate* alice = nullptr;
  CERTCertificate* bob = nullptr;
  if (!aliceCert || !bobCert || NS_FAILED(aliceCert->GetNative(&alice)) || NS_FAILED(bobCert->GetNative(&bob)))
    return aState.SkipWithError("no certificates");
  SECKEYPrivateKey* bobKey = PK11_FindKeyByAnyCert(bob, nullptr);
  SECKEYPublicKey* bobPublic = CERT_ExtractPublicKey(bob);
  if (!bobKey || !bobPublic) return aState.SkipWithError("no keys");
  std::vector<unsigned char> data(600, 0x42), signature(512), block(512), plain(512);
  unsigned char digest[20];
  const unsigned modulus = SECKEY_PublicKeyStrength(bobPublic);
  uint64_t round = 0;
  for (auto _ : aState) {
    ++round;
    SECItem sig = {siBuffer, nullptr, 0};
    Repeat(gWork.sign, round, [&] {
      if (sig.data) SECITEM_FreeItem(&sig, PR_FALSE);
      SEC_SignData(&sig, data.data(), int(data.size()), bobKey, SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION);
    });
    Repeat(gWork.verify, round, [&] {
      if (sig.data)
        VFY_VerifyDataDirect(data.data(), int(data.size()), bobPublic, &sig, SEC_OID_PKCS1_RSA_ENCRYPTION,
                             SEC_OID_SHA1, nullptr, nullptr);
    });
    if (sig.data) SECITEM_FreeItem(&sig, PR_FALSE);
    Repeat(gWork.trust, round, [&] {
      CERT_VerifyCertificateNow(CERT_GetDefaultCertDB(), alice, PR_TRUE, certificateUsageSSLClient, nullptr, nullptr);
    });
    unsigned outLength = 0;
    auto encrypt = [&] {
      PK11_PubEncryptPKCS1(bobPublic, block.data(), data.data(), 100, nullptr);
    };
    auto decrypt = [&] {
      PK11_PrivDecryptPKCS1(bobKey, plain.data(), &outLength, unsigned(plain.size()), block.data(), modulus);
    };
    Repeat(gWork.initiatorPart, round, encrypt);
    Repeat(gWork.responderPart, round, [&] {
      decrypt();
      encrypt();
    });
    Repeat(gWork.combine, round, decrypt);
    Repeat(gWork.hash, round, [&] { HASH_HashBuf(HASH_AlgSHA1, digest, data.data(), 64); });
    benchmark::DoNotOptimize(digest);
  }
  SECKEY_DestroyPublicKey(bobPublic);
  SECKEY_DestroyPrivateKey(bobKey);
  aState.SetItemsProcessed(int64_t(aState.iterations()));
}
BENCHMARK(BM_RawRSAAndSHA1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// The handshakes' floor through the product: the same counts of RSA and
// SHA-1 work asked of alice's and bob's NSS callbacks through their
// dispatch, by selector, with the parameter blocks the engine passes
// (alice initiates, bob responds; signatures over 600 bytes, digests of
// 64). The session keys made are disposed of as the engine does.
struct CallbackSide {
  ovMFPCryptoCallback* callback;
  int Call(uint32_t aSelector, void* aParams) const {
    return ovMFPCryptoCallback::Dispatch(aSelector, aParams, callback);
  }
  // The peer's certificate as a handle of this side, or null.
  MFP_cert_h Import(const CallbackSide& aPeer) const {
    MFP_myCertAsData_params mine = {nullptr, 0};
    if (aPeer.Call(MFP_selector_myCertAsData, &mine) != MFP_callback_noErr) return nullptr;
    MFP_certFromData_params cert = {mine.ioData, mine.ioDataLength, nullptr};
    const int result = Call(MFP_selector_certFromData, &cert);
    free(mine.ioData);
    return result == MFP_callback_noErr ? cert.outCert : nullptr;
  }
};

void BM_CallbackRSAAndSHA1(benchmark::State& aState) {
  if (!World().Ready()) return aState.SkipWithError("no test PKI");
  if (gWork.sign == 0) return aState.SkipWithError("run after BM_MFPHandshakes");
  nsRefPtr<ovMFPCryptoCallback> aliceCallback = World().Callback("alice");
  nsRefPtr<ovMFPCryptoCallback> bobCallback = World().Callback("bob");
  if (!aliceCallback || !bobCallback) return aState.SkipWithError("no callbacks");
  const CallbackSide alice{aliceCallback.get()}, bob{bobCallback.get()};
  MFP_cert_h bobAtAlice = alice.Import(bob);
  MFP_cert_h aliceAtBob = bob.Import(alice);
  if (!bobAtAlice || !aliceAtBob) return aState.SkipWithError("no certificate handles");
  std::vector<unsigned char> data(600, 0x42);
  unsigned char digest[MFP_DIGEST_SIZE];
  uint64_t round = 0;
  bool failed = false;
  auto check = [&](bool aGood) { failed = failed || !aGood; };
  for (auto _ : aState) {
    ++round;
    // Signs, verifies and trust decisions alternate between the sides, as in
    // a handshake: each checks the other's signature and certificate.
    int turn = 0;
    std::vector<unsigned char> signatures[2];
    Repeat(gWork.sign, round, [&] {
      const int signer = turn++ % 2;
      MFP_signData_params sign = {data.data(), data.size(), nullptr, 0};
      check((signer ? bob : alice).Call(MFP_selector_signData, &sign) == MFP_callback_noErr);
      if (sign.ioSignature)
        signatures[signer].assign(static_cast<unsigned char*>(sign.ioSignature),
                                  static_cast<unsigned char*>(sign.ioSignature) + sign.ioSignatureLength);
      free(sign.ioSignature);
    });
    turn = 0;
    Repeat(gWork.verify, round, [&] {
      int signer = turn++ % 2;
      if (signatures[signer].empty()) signer = 1 - signer;
      MFP_verifyDataSignature_params verify = {data.data(), data.size(), signatures[signer].data(),
                                               signatures[signer].size(), signer ? bobAtAlice : aliceAtBob, 0};
      check((signer ? alice : bob).Call(MFP_selector_verifyDataSignature, &verify) == MFP_callback_noErr &&
            verify.outValid);
    });
    turn = 0;
    Repeat(gWork.trust, round, [&] {
      const bool atBob = turn++ % 2;
      MFP_certTrust_params trust = {atBob ? aliceAtBob : bobAtAlice, 0};
      check((atBob ? bob : alice).Call(MFP_selector_certTrust, &trust) == MFP_callback_noErr && trust.outTrusted);
    });
    std::vector<MFP_session_key_h> aliceKeys, bobKeys;
    std::vector<unsigned char> initiatorPart, responderPart;
    Repeat(gWork.initiatorPart, round, [&] {
      MFP_newInitiatorKeyPart_params part = {bobAtAlice, nullptr, nullptr, 0};
      check(alice.Call(MFP_selector_newInitiatorKeyPart, &part) == MFP_callback_noErr);
      if (part.outSessionKey) aliceKeys.push_back(part.outSessionKey);
      if (part.outKeyPart) initiatorPart.assign(static_cast<unsigned char*>(part.outKeyPart),
                                                static_cast<unsigned char*>(part.outKeyPart) + part.outKeyPartLength);
      free(part.outKeyPart);
    });
    Repeat(gWork.responderPart, round, [&] {
      MFP_newResponderKeyPart_params part = {aliceAtBob, initiatorPart.data(), initiatorPart.size(), nullptr,
                                             nullptr, 0};
      check(bob.Call(MFP_selector_newResponderKeyPart, &part) == MFP_callback_noErr);
      if (part.outSessionKey) bobKeys.push_back(part.outSessionKey);
      if (part.outKeyPart) responderPart.assign(static_cast<unsigned char*>(part.outKeyPart),
                                                static_cast<unsigned char*>(part.outKeyPart) + part.outKeyPartLength);
      free(part.outKeyPart);
    });
    Repeat(gWork.combine, round, [&] {
      MFP_combineKeyParts_params combine = {bobAtAlice, responderPart.data(), responderPart.size(),
                                            aliceKeys.empty() ? nullptr : aliceKeys.back()};
      check(combine.ioSessionKey && alice.Call(MFP_selector_combineKeyParts, &combine) == MFP_callback_noErr);
    });
    Repeat(gWork.hash, round, [&] {
      MFP_hash_params hash = {data.data(), 64, digest};
      check(alice.Call(MFP_selector_hash, &hash) == MFP_callback_noErr);
    });
    for (MFP_session_key_h key : aliceKeys) {
      MFP_disposeSessionKey_params dispose = {key};
      alice.Call(MFP_selector_disposeSessionKey, &dispose);
    }
    for (MFP_session_key_h key : bobKeys) {
      MFP_disposeSessionKey_params dispose = {key};
      bob.Call(MFP_selector_disposeSessionKey, &dispose);
    }
    benchmark::DoNotOptimize(digest);
    if (failed) {
      aState.SkipWithError("the callback refused an operation of the handshake");
      break;
    }
  }
  MFP_disposeCert_params disposeBob = {bobAtAlice};
  alice.Call(MFP_selector_disposeCert, &disposeBob);
  MFP_disposeCert_params disposeAlice = {aliceAtBob};
  bob.Call(MFP_selector_disposeCert, &disposeAlice);
  aState.SetItemsProcessed(int64_t(aState.iterations()));
}
BENCHMARK(BM_CallbackRSAAndSHA1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace
