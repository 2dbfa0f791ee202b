// What a peer sends the callback listener: the first bytes through the
// shared port's recogniser, the rest as a bencoded dictionary read the way
// the legs read it, its address texts through the IP address object.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIIPAddress.h"
#include "ovIProtocolServer.h"
#include "p2p/tcp/callback/ovCallbackProtocol.h"
#include "p2p/tcp/callback/ovCallbackService.h"

namespace {

void Recognise(const uint8_t* aData, size_t aSize) {
  static ovCallbackService* sService = [] {
    ovCallbackService* service = new ovCallbackService();
    NS_ADDREF(service);
    return service;
  }();
  const PRUint32 length = PRUint32(aSize < 64 ? aSize : 64);
  PRUint32 verdict = 99;
  if (NS_FAILED(sService->Recognize(reinterpret_cast<const char*>(aData), length, &verdict))) __builtin_trap();
  const size_t compared = length < 21 ? length : 21;
  const bool prefix = std::memcmp(aData, OV_CALLBACK_SIGNATURE, compared) == 0;
  const PRUint32 wanted = !prefix ? OV_PROTOCOL_REFUSE : (length < 21 ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_ACCEPT);
  if (verdict != wanted) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  Recognise(aData, aSize);
  nsCOMPtr<nsIStringInputStream> input = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  if (!input || !dictionary) __builtin_trap();
  input->SetData(reinterpret_cast<const char*>(aData), PRInt32(aSize));
  if (NS_FAILED(dictionary->Load(input))) return 0;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
  ovCallbackMessage message;
  if (NS_FAILED(message.Read(readable))) return 0;
  // Without "GIP" neither address goes on; an "st" always ends in failure.
  if (message.mGlobal.IsEmpty() && !message.mLocal.IsEmpty()) __builtin_trap();
  if (NS_SUCCEEDED(message.mStatus)) __builtin_trap();
  if (!message.mHasPeer && !message.mPeer.IsEmpty()) __builtin_trap();
  for (const nsCString* text : {&message.mGlobal, &message.mLocal}) {
    if (text->IsEmpty()) continue;
    nsCOMPtr<ovIIPAddress> address;
    if (NS_FAILED(OV_CallbackParseAddress(*text, getter_AddRefs(address)))) continue;
    if (!address) __builtin_trap();
    PRInt32 port = 0;
    address->GetPort(&port);
    nsCString again;
    if (NS_FAILED(address->ToString(again))) __builtin_trap();
  }
  return 0;
}
