// One 1424-byte packet sealed and opened by a negotiated MFP session key
// (AES-128 counter mode with a 20-byte HMAC-SHA-1 tag, the replay window
// on the way in), beside the same work done with NSS's own calls: an
// AES-CTR context per packet and an HMAC context, tag over number and
// cipher text, checked before decrypting.
#include <nss.h>
#include <pk11pub.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "module/ovModuleRows.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovMFPEngine.h"
#include "p2p/mfp/crypto/ovMFPSessionKey.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

constexpr size_t kPacket = 1424;

// The calls under test sit inside the argument, so it has to be evaluated in every build; assert
// would drop them under NDEBUG.
void Check(bool aCondition) {
  if (!aCondition) abort();
}

struct Setup {
  ovMFPSessionKey* sender = nullptr;
  ovMFPSessionKey* receiver = nullptr;
  Setup() {
    Check(NS_InitXPCOM2(nullptr, nullptr, nullptr) == NS_OK);
    Check(NSS_NoDB_Init(nullptr) == SECSuccess);
    // Static because the factory is handed its address, which has to stay valid after this
    // constructor returns.
    static nsModuleComponentInfo info;
    // The row is picked by position: if the table is reordered, ovHashUtilConstructor gets
    // registered under another row's class and contract ID.
    const ovModuleRowSpec& row = kOvModuleRows[60];
    Check(info.mCID.Parse(row.mCID));
    info.mDescription = row.mDescription;
    info.mContractID = row.mContractID;
    info.mConstructor = ovHashUtilConstructor;
    nsCOMPtr<nsIComponentRegistrar> registrar;
    Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
    nsCOMPtr<nsIGenericFactory> factory;
    Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
    const PRUint8 near[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const PRUint8 far[24] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    // The two keys are built from the same parts in mirrored order, so what sender seals receiver
    // can open. The last 15 bytes of far are zero.
    Check(ovMFPSessionKey::CreateFromParts(near, 16, far, 24, 0x1234, 0x42, &sender) == MFP_callback_noErr);
    Check(ovMFPSessionKey::CreateFromParts(far, 24, near, 16, 0x1234, 0x42, &receiver) == MFP_callback_noErr);
  }
};

Setup& Get() {
  // Built on the first call and shared by both benchmarks, so XPCOM and NSS start only once; it is
  // never deleted.
  static Setup* setup = new Setup();
  return *setup;
}

void BM_SessionKeySealOpen(benchmark::State& aState) {
  Setup& s = Get();
  std::vector<PRUint8> plain(kPacket, 0x5A), packet(kPacket + 64), back(kPacket + 64);
  for (auto _ : aState) {
    // Both lengths go in as buffer capacity and come back as bytes written, so they are reset for
    // each packet.
    size_t length = packet.size(), backLength = back.size();
    Check(s.sender->Encrypt(plain.data(), kPacket, packet.data(), &length) == MFP_callback_noErr);
    // Each round opens a freshly sealed packet, since the replay window is there to refuse one
    // already opened.
    Check(s.receiver->Decrypt(packet.data(), length, back.data(), &backLength) == MFP_callback_noErr);
    benchmark::DoNotOptimize(back.data());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kPacket));
}
BENCHMARK(BM_SessionKeySealOpen);

// The baseline: NSS's CKM_AES_CTR and CKM_SHA_1_HMAC with the same sizes.
void BM_NSSCtrAndHmac(benchmark::State& aState) {
  // Called only so that NSS is initialised before the slot is asked for; the session keys go
  // unused here.
  Get();
  PK11SlotInfo* slot = PK11_GetInternalSlot();
  unsigned char raw[16] = {3, 1, 4, 1, 5, 9, 2, 6};
  SECItem rawItem = {siBuffer, raw, 16};
  PK11SymKey* aes = PK11_ImportSymKey(slot, CKM_AES_CTR, PK11_OriginUnwrap, CKA_ENCRYPT, &rawItem, nullptr);
  PK11SymKey* mac = PK11_ImportSymKey(slot, CKM_SHA_1_HMAC, PK11_OriginUnwrap, CKA_SIGN, &rawItem, nullptr);
  Check(aes && mac);
  SECItem none = {siBuffer, nullptr, 0};
  // Both HMAC contexts outlive the loop, and PK11_DigestBegin restarts them for each packet.
  PK11Context* tagger = PK11_CreateContextBySymKey(CKM_SHA_1_HMAC, CKA_SIGN, mac, &none);
  PK11Context* checker = PK11_CreateContextBySymKey(CKM_SHA_1_HMAC, CKA_SIGN, mac, &none);
  Check(tagger && checker);
  std::vector<unsigned char> plain(kPacket, 0x5A), packet(kPacket + 64), back(kPacket + 64);
  uint64_t number = 0;
  for (auto _ : aState) {
    // Each packet needs a new number, because repeating one under the same key would repeat the
    // key stream.
    ++number;
    // The counter block is a 4-byte prefix, the 8-byte packet number and a 32-bit block counter
    // starting at 1. A packet takes 1424 / 16 = 89 blocks, so the counter ends at 89 and cannot
    // carry into the number.
    CK_AES_CTR_PARAMS ctr = {32, {0, 0, 0x12, 0x34}};
    // Big-endian: number 258 puts 1 in cb[10] and 2 in cb[11].
    for (int i = 0; i < 8; ++i) ctr.cb[4 + i] = (unsigned char)(number >> (56 - 8 * i));
    ctr.cb[15] = 1;
    SECItem param = {siBuffer, reinterpret_cast<unsigned char*>(&ctr), sizeof ctr};
    // The packet holds 8 bytes of number, 1424 of cipher text and 20 of tag, 1452 in all.
    memcpy(packet.data(), ctr.cb + 4, 8);
    PK11Context* enc = PK11_CreateContextBySymKey(CKM_AES_CTR, CKA_ENCRYPT, aes, &param);
    int out = 0;
    Check(enc && PK11_CipherOp(enc, packet.data() + 8, &out, int(kPacket), plain.data(), int(kPacket)) == SECSuccess);
    PK11_DestroyContext(enc, PR_TRUE);
    unsigned int tagLength = 0;
    Check(PK11_DigestBegin(tagger) == SECSuccess && PK11_DigestOp(tagger, packet.data(), 8 + kPacket) == SECSuccess &&
          PK11_DigestFinal(tagger, packet.data() + 8 + kPacket, &tagLength, 20) == SECSuccess);
    unsigned char tag[20];
    Check(PK11_DigestBegin(checker) == SECSuccess && PK11_DigestOp(checker, packet.data(), 8 + kPacket) == SECSuccess &&
          PK11_DigestFinal(checker, tag, &tagLength, 20) == SECSuccess);
    Check(NSS_SecureMemcmp(tag, packet.data() + 8 + kPacket, 20) == 0);
    // Counter mode decrypts with the same key stream, so this context must start from the same
    // block as the encrypting one.
    PK11Context* dec = PK11_CreateContextBySymKey(CKM_AES_CTR, CKA_DECRYPT, aes, &param);
    Check(dec && PK11_CipherOp(dec, back.data(), &out, int(kPacket), packet.data() + 8, int(kPacket)) == SECSuccess);
    PK11_DestroyContext(dec, PR_TRUE);
    benchmark::DoNotOptimize(back.data());
  }
  PK11_DestroyContext(tagger, PR_TRUE);
  PK11_DestroyContext(checker, PR_TRUE);
  PK11_FreeSymKey(aes);
  PK11_FreeSymKey(mac);
  PK11_FreeSlot(slot);
  // Each packet counts once, although it is both sealed and opened.
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kPacket));
}
BENCHMARK(BM_NSSCtrAndHmac);

}  // namespace
