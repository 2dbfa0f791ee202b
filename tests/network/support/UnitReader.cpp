/*
 * Collects stream bytes in units of up to four, asking for the next from inside each callback
 * until mWanted units are held, and builds numbered input.
 */
#include "UnitReader.h"

#include <cstdio>

namespace ovtest {

NS_IMPL_ISUPPORTS(UnitReader, nsIInputStreamCallback)

NS_IMETHODIMP UnitReader::OnInputStreamReady(nsIAsyncInputStream* aStream) {
  const int depth = ++mDepth;
  int deepest = mDeepest.load();
  // A failed exchange reloads deepest, so the maximum never goes down.
  while (depth > deepest && !mDeepest.compare_exchange_weak(deepest, depth)) {
  }
  char unit[4];
  PRUint32 read = 0;
  size_t units;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    if (NS_SUCCEEDED(aStream->Read(unit, 4, &read)) && read > 0) mUnits.emplace_back(unit, read);
    units = mUnits.size();
  }
  // Asked after the lock is released: the stream may call back from inside AsyncWait, and mMutex
  // is not recursive.
  if (int(units) < mWanted) aStream->AsyncWait(this, 0, 4, nullptr);
  --mDepth;
  return NS_OK;
}

std::vector<std::string> UnitReader::Units() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mUnits;
}

std::string NumberedUnits(int aCount) {
  std::string bytes;
  for (int i = 0; i < aCount; ++i) {
    char unit[12];
    snprintf(unit, sizeof(unit), "%04d", i % 10000);
    bytes += unit;
  }
  return bytes;
}

}  // namespace ovtest
