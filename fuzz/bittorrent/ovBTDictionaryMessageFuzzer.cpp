// Message 253 from a peer: the torrent is handed a dictionary exactly when
// the bytes are one bencoded dictionary of at most 64 KiB; anything else
// ends the connection, once.
#include <cstdint>
#include <string>

#include "WireTestSupport.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionaryMutable.h"

using btfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  if (aSize > ovBTPeerConnection::kMaxDictionary + 16) return 0;
  std::string payload(reinterpret_cast<const char*>(aData), aSize);
  bool loads = false;
  if (aSize <= ovBTPeerConnection::kMaxDictionary) {
    nsresult rv;
    nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
    Check(NS_SUCCEEDED(rv));
    nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID, &rv);
    Check(NS_SUCCEEDED(rv));
    stream->SetData(payload.data(), PRInt32(payload.size()));
    loads = NS_SUCCEEDED(dictionary->Load(stream));
  }
  bttest::WireRig rig;
  rig.Feed(bttest::Message(253, payload));
  Check(rig.mHost->mProductPackets.size() == (loads ? 1u : 0u));
  Check(rig.mHost->mDisconnects.size() == (loads ? 0u : 1u));
  return 0;
}
