// The holder's reading of a data request as any peer may send it, over a
// validity map whose present runs the input chooses. The input's first 10
// bytes give the file's length (8), which headers came (1: bit 0 "Range",
// bit 1 "OV-data-valid") and how many present runs follow (1, at most 8),
// each 16 bytes (offset, length, cut to the file); the rest is split at
// newlines into "Range", "OV-data-valid" and the "datarequest" value.
// Whatever arrives: what is served is the first present run inside the
// window asked for, all of it present; the answer is partial exactly when
// a range was asked or the run is not the whole file; its "Content-range"
// is taken by the requester for the window it asked, with the same bytes;
// the requester's position is a number only when it is all digits; and
// the hash text decodes only when it is hex, encoding back to itself.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetworkPlatform.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIDataValidity.h"
#include "ovIHexConverter.h"
#include "protocol/src/ovHttpDataRange.h"
#include "protocol/src/ovHttpDataTransferProtocol.h"
#include "protocol/src/ovHttpPublishProtocol.h"

namespace {

// The validated runs inside [aOffset, aOffset + aLength).
PRUint32 PresentRuns(ovIDataValidity* aMap, PRUint64 aOffset, PRUint64 aLength, PRUint64* aFirst,
                     PRUint64* aFirstLength) {
  if (aLength == 0) return 0;
  PRUint64* offsets = nullptr;
  PRUint64* lengths = nullptr;
  PRUint32 count = 0;
  if (NS_FAILED(aMap->GetRanges(aOffset, aLength, ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count)))
    abort();
  if (count && aFirst) {
    *aFirst = offsets[0];
    *aFirstLength = lengths[0];
  }
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  return count;
}

bool AllDigits(const std::string& aText) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  if (aSize < 10) return 0;
  PRUint64 fileLength = 0;
  memcpy(&fileLength, aData, 8);
  const uint8_t present = aData[8];
  const size_t runs = aData[9] % 9;
  if (aSize < 10 + runs * 16) return 0;
  nsCOMPtr<ovIDataValidity> map = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
  if (!map) abort();
  if (NS_FAILED(map->Init(fileLength, ovIDataValidity::STATE_FREE))) return 0;
  for (size_t i = 0; i < runs && fileLength; ++i) {
    PRUint64 offset = 0, length = 0;
    memcpy(&offset, aData + 10 + i * 16, 8);
    memcpy(&length, aData + 18 + i * 16, 8);
    offset %= fileLength;
    length = length % (fileLength - offset) + 1;
    if (NS_FAILED(map->SetState(0, 0, offset, length, ovIDataValidity::STATE_VALIDATED))) abort();
  }
  std::vector<std::string> parts(3);
  size_t part = 0;
  for (size_t i = 10 + runs * 16; i < aSize; ++i) {
    if (aData[i] == '\n' && part + 1 < parts.size()) {
      ++part;
      continue;
    }
    parts[part] += char(aData[i]);
  }
  const bool haveRange = present & 1;
  const nsCString range(parts[0].data(), PRUint32(parts[0].size()));

  std::string_view rangeText(parts[0]);
  PRUint64 windowFirst = 0, windowLength = 0;
  const nsresult windowRv = ovHttpDataRange::RequestWindow(haveRange ? &rangeText : nullptr, fileLength,
                                                           windowFirst, windowLength);
  PRUint64 first = 0, length = 0;
  PRBool partial = PR_FALSE;
  nsCString header;
  const nsresult rv =
      ovHttpPublishProtocol::ServedWindow(map, haveRange ? &range : nullptr, &first, &length, &partial, header);
  if (NS_FAILED(windowRv)) {
    if (rv != windowRv) abort();
  } else if (rv == NS_ERROR_NOT_AVAILABLE) {
    if (PresentRuns(map, windowFirst, windowLength, nullptr, nullptr) != 0) abort();
  } else if (NS_FAILED(rv)) {
    abort();
  } else {
    // The first present run of the window, whole.
    const PRUint64 windowEnd = windowFirst + windowLength;
    if (length == 0 || first < windowFirst || first + length > windowEnd) abort();
    if (PresentRuns(map, windowFirst, first - windowFirst, nullptr, nullptr) != 0) abort();
    PRUint64 runFirst = 0, runLength = 0;
    if (PresentRuns(map, first, length, &runFirst, &runLength) != 1 || runFirst != first || runLength != length)
      abort();
    if (first + length < windowEnd && PresentRuns(map, first + length, 1, nullptr, nullptr) != 0) abort();
    const bool expectPartial = haveRange || first != 0 || length != fileLength;
    if (bool(partial) != expectPartial) abort();
    // What the requester makes of the answer's head.
    const nsCString bodyLength(std::to_string(length).c_str());
    PRUint64 start = 0, end = 0;
    if (partial) {
      if (!ovHttpDataTransferProtocol::AcceptResponse(&header, &bodyLength, windowFirst, windowEnd - 1, fileLength,
                                                      &start, &end))
        abort();
    } else {
      if (!header.IsEmpty()) abort();
      if (!ovHttpDataTransferProtocol::AcceptResponse(nullptr, &bodyLength, windowFirst, windowEnd - 1, fileLength,
                                                      &start, &end))
        abort();
    }
    if (start != first || end != first + length - 1) abort();
  }

  if (present & 2) {
    PRUint64 position = 0;
    const bool parsed = ovHttpDataRange::ParseNumber(parts[1], position);
    if (parsed && !AllDigits(parts[1])) abort();
    if (parsed && std::to_string(position) != parts[1].substr(std::min(parts[1].find_first_not_of('0'),
                                                                        parts[1].size() - 1)))
      abort();
  }

  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID);
  if (!hex) abort();
  nsCOMPtr<nsIStorageStream> bytes;
  const nsCString query(parts[2].data(), PRUint32(parts[2].size()));
  if (NS_SUCCEEDED(hex->DecodeToStorage(query, getter_AddRefs(bytes)))) {
    if (!bytes || parts[2].size() % 2) abort();
    std::string lower;
    for (char c : parts[2]) {
      if (!isxdigit(static_cast<unsigned char>(c))) abort();
      lower += char(tolower(static_cast<unsigned char>(c)));
    }
    nsCString again;
    if (NS_FAILED(hex->EncodeStorage(bytes, again)) || std::string(again.get(), again.Length()) != lower) abort();
  }
  return 0;
}
