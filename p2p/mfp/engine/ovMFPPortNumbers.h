// The number a new port gets (flow ports and light-weight ports alike):
// the one asked for when it is free, or for 0 a free one of [aLow, aHigh]
// found from a random start, wrapping once around. -1 when none is free.
// The caller holds the lock that guards aTaken.
#ifndef OV_P2P_MFP_ENGINE_OVMFPPORTNUMBERS_H_
#define OV_P2P_MFP_ENGINE_OVMFPPORTNUMBERS_H_

#include <cstdint>

template <class Map>
int ovMFPPickPortNumber(const Map& aTaken, int aAsked, int aLow, int aHigh, uint32_t aRandom) {
  if (aAsked != 0) return aTaken.count(aAsked) ? -1 : aAsked;
  const int start = aLow + int(aRandom % uint32_t(aHigh - aLow + 1));
  int number = start;
  while (aTaken.count(number)) {
    number = number >= aHigh ? aLow : number + 1;
    if (number == start) return -1;
  }
  return number;
}

#endif  // OV_P2P_MFP_ENGINE_OVMFPPORTNUMBERS_H_
