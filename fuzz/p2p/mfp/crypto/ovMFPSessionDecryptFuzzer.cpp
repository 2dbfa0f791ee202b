// Packets from anyone under a session key. Byte 0 picks the road: any
// bytes under the default key (whole blocks open, others are refused);
// any bytes under a negotiated key (refused unless a real packet, never
// read past the input); or a real packet of the rest of the input, bent
// at the offset of bytes 1-2 (refused when bent, the plain bytes when not).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "NssFuzzProfile.h"
#include "module/ovModuleRows.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "ovMFPEngine.h"
#include "p2p/mfp/crypto/ovMFPSessionKey.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) abort();
}

ovMFPSessionKey* gDefault = nullptr;
ovMFPSessionKey* gSender = nullptr;
ovMFPSessionKey* gReceiver = nullptr;

void RegisterHashUtil() {
  static nsModuleComponentInfo info;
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
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!OV_FuzzOpenNss()) return 1;
  RegisterHashUtil();
  const PRUint8 near[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const PRUint8 far[24] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  Check(ovMFPSessionKey::CreateDefault(&gDefault) == MFP_callback_noErr);
  Check(ovMFPSessionKey::CreateFromParts(near, 16, far, 24, 0x1234, 0x0042, &gSender) == MFP_callback_noErr);
  Check(ovMFPSessionKey::CreateFromParts(far, 24, near, 16, 0x1234, 0x0042, &gReceiver) == MFP_callback_noErr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  if (aSize < 3 || aSize > 5000) return 0;
  const unsigned char* body = aData + 3;
  size_t length = aSize - 3;
  std::vector<unsigned char> out(length + 64);
  size_t outLength = out.size();
  switch (aData[0] % 3) {
    case 0: {
      int cs = gDefault->Decrypt(body, length, out.data(), &outLength);
      Check((cs == MFP_callback_noErr) == (length % 16 == 0));
      if (cs == MFP_callback_noErr) Check(outLength == length);
      break;
    }
    case 1: {
      int cs = gReceiver->Decrypt(body, length, out.data(), &outLength);
      if (cs == MFP_callback_noErr) Check(outLength + 28 == length);
      break;
    }
    default: {
      std::vector<unsigned char> packet(length + 48);
      size_t packetLength = packet.size();
      Check(gSender->Encrypt(body, length, packet.data(), &packetLength) == MFP_callback_noErr);
      Check(packetLength == length + 28);
      size_t bend = (size_t(aData[1]) << 8 | aData[2]) % (packetLength + 1);
      bool bent = bend < packetLength;
      if (bent) packet[bend] ^= 0x80;
      int cs = gReceiver->Decrypt(packet.data(), packetLength, out.data(), &outLength);
      // Short plain texts make packets below the cipher's minimum.
      if (bent || length < 16) {
        Check(cs != MFP_callback_noErr);
      } else {
        Check(cs == MFP_callback_noErr && outLength == length && memcmp(out.data(), body, length) == 0);
        // The same packet again is a replay.
        outLength = out.size();
        Check(gReceiver->Decrypt(packet.data(), packetLength, out.data(), &outLength) != MFP_callback_noErr);
      }
      break;
    }
  }
  return 0;
}
