// ISO 8601 texts from anywhere: a refused text leaves the value as it was,
// and an accepted one writes a text that reads back to the same
// millisecond.
#include <cstdlib>
#include <string>

#include "core/src/ovDateTime.h"
#include "nsCOMPtr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 256) return 0;
  nsCOMPtr<ovIDateTime> date = new ovDateTime();
  const PRTime before = 1141722301042000;
  date->SetTime(before);
  nsresult rv = date->SetISO8601String(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize)));
  PRTime time = 0;
  date->GetTime(&time);
  if (NS_FAILED(rv)) {
    if (time != before) abort();
    return 0;
  }
  nsCString text;
  date->GetISO8601String(text);
  nsCString rfc;
  date->GetRFC822String(rfc);
  PRInt16 year = 0;
  date->GetYear(&year);
  // The writer's own form reads back exactly for four-digit and padded years.
  if (year < -999 || year > 9999) return 0;
  nsCOMPtr<ovIDateTime> back = new ovDateTime();
  if (NS_FAILED(back->SetISO8601String(text))) abort();
  PRTime again = 0;
  back->GetTime(&again);
  PRTime truncated = time - (((time % 1000) + 1000) % 1000);
  if (again != truncated) abort();
  return 0;
}
