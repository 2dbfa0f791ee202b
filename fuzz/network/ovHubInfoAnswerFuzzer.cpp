// Hub information answers: the same bytes as a query answer (hub list and
// host information dictionaries into the cache) and as an announce answer.
#include "network/core/src/ovHubInfoProtocolClient.h"
#include "ovHubAnswerFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIBencodedDictionary> answer = ovfuzz::LoadAnswer(aData, aSize);
  if (!answer) return 0;
  nsCOMPtr<ovHubInfoProtocolClient> query = new ovHubInfoProtocolClient();
  query->HandleQueryAnswer(answer);
  nsCOMPtr<ovHubInfoProtocolClient> announce = new ovHubInfoProtocolClient();
  announce->HandleAnnounceAnswer(answer);
  return 0;
}
