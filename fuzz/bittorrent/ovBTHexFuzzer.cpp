// Hexadecimal text from anywhere into the engine's byte strings: what is
// taken comes back as the same text in upper case, and the URL-escaped
// form of those bytes decodes back to them.
#include <cctype>
#include <cstring>
#include <string>

#include "bittorrent/src/ovBTBinaryData.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsEscape.h"
#include "nsString.h"

using btfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  if (aSize > (1u << 16)) return 0;
  nsCString text(reinterpret_cast<const char*>(aData), PRUint32(aSize));
  nsRefPtr<ovBTBinaryData> value = new ovBTBinaryData();
  nsresult rv = value->InitWithHexString(text);
  bool hex = aSize % 2 == 0;
  for (size_t i = 0; i < aSize; ++i) hex = hex && isxdigit(aData[i]);
  Check(NS_SUCCEEDED(rv) == hex);
  if (!hex) return 0;
  std::string upper(reinterpret_cast<const char*>(aData), aSize);
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  nsCString out;
  Check(NS_SUCCEEDED(value->GetHexString(out)));
  Check(std::string(out.get(), out.Length()) == upper);
  PRBool equal = PR_FALSE;
  Check(NS_SUCCEEDED(value->EqualsHexString(nsCString(upper.data(), PRUint32(upper.size())), &equal)) && equal);

  nsCString escaped;
  Check(NS_SUCCEEDED(value->GetEscapedString(escaped)));
  nsCString decoded;
  NS_UnescapeURL(escaped.BeginReading(), PRInt32(escaped.Length()), esc_AlwaysCopy, decoded);
  PRUint32 size = 0;
  Check(NS_SUCCEEDED(value->GetSize(&size)) && size == aSize / 2);
  Check(NS_SUCCEEDED(value->EqualsRawData(reinterpret_cast<const PRUint8*>(decoded.get()), decoded.Length(), &equal)) &&
        equal);
  return 0;
}
