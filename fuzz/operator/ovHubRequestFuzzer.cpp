// One request to each of the hub's handlers: the first byte chooses the
// handler (bits 0-1) and whether the connection has a certificate (bit 2),
// the rest is the packet. Every handler answers at most once, with a
// dictionary; a resolver keeps a structure only for a certified sender,
// only when it said so, and never in the hub's name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "operator/ovHubFeatures.h"
#include "operator/ovHubInformation.h"
#include "operator/ovHubResolver.h"
#include "operator/ovHubService.h"
#include "ovHubAnswerFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  nsCOMPtr<ovIBencodedDictionary> packet = ovfuzz::LoadAnswer(aData + 1, aSize - 1);
  if (!packet) return 0;
  const nsCString hub("superhub@hubs.example.org");
  const nsCString sender(aData[0] & 4 ? "alice@users.example.org" : "");
  std::string structure;
  if (NS_FAILED(OV_MakeHubStructure(nsCString("127.0.0.1:36001"), nsCString("0.55"), structure))) __builtin_trap();
  ovHubResolver resolver(hub, structure);
  ovHubInformation information(hub, structure);
  ovHubFeatures features;
  ovHubPacketHandler* const handlers[] = {&resolver, &information, &features, &resolver};
  ovHubPacketHandler* handler = handlers[aData[0] & 3];
  ovHubPacketHandler::Answers answers;
  bool close = false;
  if (NS_FAILED(handler->Handle(sender, packet, answers, &close))) __builtin_trap();
  if (answers.size() > 1) __builtin_trap();
  for (const auto& answer : answers)
    if (!answer) __builtin_trap();
  if (handler != &resolver) return 0;
  const size_t stored = resolver.StoredCount();
  PRInt32 result = -1;
  nsCString kind;
  nsCOMPtr<ovIBencodedDictionary> first;
  if (!answers.empty()) first = do_QueryInterface(answers[0]);
  const bool storedOk = first && NS_SUCCEEDED(first->GetString(nsCString("A"), kind)) && kind.Equals("RS") &&
                        NS_SUCCEEDED(first->GetInt32(nsCString("RV"), &result)) && result == 0;
  if (stored != (storedOk ? 1u : 0u)) __builtin_trap();
  if (storedOk && sender.IsEmpty()) __builtin_trap();
  // The hub's own structure stays what it was.
  nsCOMPtr<ovIBencodedDictionaryMutable> query = OV_NewOperatorDictionary();
  query->SetString(nsCString("A"), nsCString("Q"));
  query->SetString(nsCString("Q"), hub);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(query);
  ovHubPacketHandler::Answers own;
  if (NS_FAILED(resolver.Handle(nsCString("bob@users.example.org"), readable, own, &close)) || own.size() != 1)
    __builtin_trap();
  nsCOMPtr<ovIBencodedDictionary> found;
  nsCOMPtr<ovIBencodedDictionary> answer = do_QueryInterface(own[0]);
  if (NS_FAILED(answer->GetDictionary(nsCString("H"), getter_AddRefs(found))) || !found) __builtin_trap();
  std::string bytes;
  if (NS_FAILED(OV_SerializeOperatorDictionary(found, ovHubResolver::kMaxStructure, bytes)) || bytes != structure)
    __builtin_trap();
  return 0;
}
