// A token response as the manager might send it: the first byte says
// upload or download and whether a request waits, the rest is the XML
// text. A response that names its object always gives a key ending as
// its kind says; a token comes only with a waiting request, only for a
// grant, holds the source asked for, has as many names as values, none
// with CR, LF or NUL, and no headers when the object was already there.
#include <cstddef>
#include <cstdint>

#include "NetworkPlatform.h"
#include "externalstorage/src/ovExternalSource.h"
#include "externalstorage/s3/src/ovS3TokenResponse.h"
#include "nsComponentManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovIXmlPacket.h"

namespace {

// Never initialised: the parsing only hands it on.
using Source = ovExternalSource;

bool Clean(const nsACString& aText) {
  for (PRUint32 i = 0; i < aText.Length(); ++i) {
    const char c = aText.BeginReading()[i];
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  ovtest::StartNetworkPlatform();
  const bool upload = aData[0] & 1;
  const bool pending = aData[0] & 2;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData + 1), PRUint32(aSize - 1)))))
    return 0;
  nsCOMPtr<ovIExternalSource> source = new Source();
  ovS3TokenResponse::Result result;
  const nsresult rv = ovS3TokenResponse::Parse(
      packet, upload, [&](const nsACString&) -> nsCOMPtr<ovIExternalSource> { return pending ? source : nullptr; },
      &result);
  if (NS_FAILED(rv)) {
    if (result.mToken) __builtin_trap();
    return 0;
  }
  if (!StringEndsWith(result.mKey, nsCString(upload ? "#upload" : "#download"))) __builtin_trap();
  if (!result.mToken) {
    if (result.mStatus == NS_OK || result.mStatus == OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED) __builtin_trap();
    return 0;
  }
  if (!pending || result.mToken->GetSource() != source.get()) __builtin_trap();
  if (result.mStatus != NS_OK && result.mStatus != OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED) __builtin_trap();
  if (result.mStatus == OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED &&
      (!upload || result.mToken->GetHeaderCount() != 0 || !result.mToken->ServiceUrl().IsEmpty()))
    __builtin_trap();
  if (!Clean(result.mToken->ServiceUrl()) || !Clean(result.mToken->Location())) __builtin_trap();
  for (PRUint32 i = 0; i < result.mToken->GetHeaderCount(); ++i) {
    nsCString name, value;
    if (NS_FAILED(result.mToken->GetHeader(i, name, value)) || !Clean(name) || !Clean(value)) __builtin_trap();
  }
  return 0;
}
