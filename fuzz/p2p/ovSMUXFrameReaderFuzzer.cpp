// The SMUX frame reader on a peer's bytes cut into random pieces, with
// channels that hold back at random: it takes every byte it says it took,
// never more than offered, never hands out more payload than a header
// announced, and gives the same frames as when the bytes come whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/tcp/smux/ovSMUXFrameReader.h"

namespace {

class Recorder final : public ovSMUXFrameReader::Sink {
 public:
  explicit Recorder(uint32_t aSeed) : mSeed(aSeed) {}
  nsresult OnHeader(const ovSMUXHeader& aHeader, bool* aDeliver) override {
    if (mOwed) __builtin_trap();
    mEvents.push_back(aHeader.mWord);
    mEvents.push_back(aHeader.mLength);
    *aDeliver = (aHeader.mChannel & 3) != 1;
    if (aHeader.mType == ovSMUXHeader::kPayload && *aDeliver) {
      mOwed = aHeader.mLength;
      mCurrent = aHeader.mChannel;
    }
    // A dispatch failure for channel 254's SYN ends the connection.
    return aHeader.mWord == 0x2FE ? NS_ERROR_UNEXPECTED : NS_OK;
  }
  nsresult OnPayload(PRUint8 aChannel, const char*, PRUint32 aCount, PRUint32* aTaken) override {
    if (aChannel != mCurrent || aCount > mOwed || aCount == 0) __builtin_trap();
    if (mHoldBack && (Next() & 3) == 0) return NS_BASE_STREAM_WOULD_BLOCK;
    const PRUint32 n = mHoldBack ? 1 + Next() % aCount : aCount;
    mOwed -= n;
    mDelivered += n;
    *aTaken = n;
    return NS_OK;
  }
  void OnPayloadDone(PRUint8 aChannel) override {
    if (mOwed || aChannel != mCurrent) __builtin_trap();
    mEvents.push_back(0xD0000000u | aChannel);
  }
  uint32_t Next() {
    mSeed = mSeed * 1103515245u + 12345u;
    return mSeed >> 8;
  }

  std::vector<uint32_t> mEvents;
  uint64_t mDelivered = 0;
  PRUint32 mOwed = 0;
  PRUint8 mCurrent = 0;
  bool mHoldBack = false;
  uint32_t mSeed;
};

nsresult Run(Recorder& aSink, const uint8_t* aData, size_t aSize, bool aSignature, bool aRobust, bool aCut) {
  ovSMUXFrameReader reader(&aSink);
  reader.Start(aSignature, aRobust);
  const char* bytes = reinterpret_cast<const char*>(aData);
  size_t at = 0;
  while (at < aSize) {
    PRUint32 n = PRUint32(aSize - at);
    if (aCut) n = 1 + aSink.Next() % (n < 64 ? n : 64);
    PRUint32 taken = 0xFFFFFFFFu;
    nsresult rv = reader.Consume(bytes + at, n, &taken);
    if (taken > n) __builtin_trap();
    if (rv == NS_OK && taken != n) __builtin_trap();
    at += taken;
    if (NS_FAILED(rv) && rv != NS_BASE_STREAM_WOULD_BLOCK) return rv;
  }
  return NS_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const bool signature = aData[0] & 1;
  const bool robust = aData[0] & 2;
  Recorder whole(aData[0]);
  Recorder cut(aData[0]);
  cut.mHoldBack = true;
  nsresult a = Run(whole, aData + 1, aSize - 1, signature, robust, false);
  nsresult b = Run(cut, aData + 1, aSize - 1, signature, robust, true);
  if (a != b || whole.mEvents != cut.mEvents || whole.mDelivered != cut.mDelivered) __builtin_trap();
  return 0;
}
