// Any text either is refused or gives a whole map (from 0, increasing,
// the end marker last) that writes back to a text reading as the same map.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/src/ovDataValidity.h"

namespace {

std::vector<ovDataValidity::Run> Merged(const std::vector<ovDataValidity::Run>& aRuns) {
  std::vector<ovDataValidity::Run> out;
  for (const ovDataValidity::Run& run : aRuns)
    if (out.empty() || out.back().mState != run.mState) out.push_back(run);
  return out;
}

bool Same(const std::vector<ovDataValidity::Run>& aA, const std::vector<ovDataValidity::Run>& aB) {
  if (aA.size() != aB.size()) return false;
  for (size_t i = 0; i < aA.size(); ++i)
    if (aA[i].mOffset != aB[i].mOffset || aA[i].mState != aB[i].mState) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  std::vector<ovDataValidity::Run> runs;
  if (!ovDataValidity::ParseMap(text, runs)) return 0;
  if (runs.size() < 2 || runs.front().mOffset != 0 || runs.back().mState != ovIDataValidity::STATE_END) abort();
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    if (runs[i].mOffset >= runs[i + 1].mOffset) abort();
  std::vector<ovDataValidity::Run> again;
  if (!ovDataValidity::ParseMap(ovDataValidity::FormatMap(runs), again)) abort();
  if (!Same(again, Merged(runs))) abort();
  return 0;
}
