// Features answers: a "dis" list replaces the disabled features, and every
// name it held is disabled afterwards.
#include "network/core/src/ovFeaturesClientProtocol.h"
#include "network/core/src/ovFeaturesClientService.h"
#include "ovHubAnswerFuzzSupport.h"
#include "ovIBencodedList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIBencodedDictionary> answer = ovfuzz::LoadAnswer(aData, aSize);
  if (!answer) return 0;
  nsCOMPtr<ovFeaturesClientService> service = new ovFeaturesClientService();
  nsCOMPtr<ovFeaturesClientProtocol> client = new ovFeaturesClientProtocol(service);
  nsresult rv = client->HandleAnswer(answer);
  nsCString kind;
  nsCOMPtr<ovIBencodedList> list;
  if (NS_FAILED(rv) || NS_FAILED(answer->GetString(nsCString("res"), kind)) || !kind.Equals("dis") ||
      NS_FAILED(answer->GetList(nsCString("disable"), getter_AddRefs(list))))
    return 0;
  PRUint32 length = 0;
  list->GetLength(&length);
  for (PRUint32 i = 0; i < length; ++i) {
    nsCString name;
    if (NS_FAILED(list->GetString(PRInt32(i), name))) __builtin_trap();
    PRBool disabled = PR_FALSE;
    // Names end at a NUL byte when asked for; such a name cannot be asked.
    if (name.FindChar('\0') >= 0) continue;
    if (NS_FAILED(service->IsFeatureDisabled(name.get(), &disabled)) || !disabled) __builtin_trap();
  }
  return 0;
}
