#include "mail/src/ovMailAddress.h"

bool OV_IsPlainMailbox(const nsACString& aAddress) {
  const nsCString address(aAddress);
  // RFC 5321 limits a path to 256 octets.
  if (address.IsEmpty() || address.Length() > 254) return false;
  PRInt32 at = -1;
  for (PRUint32 i = 0; i < address.Length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>') return false;
    if (c == '@') {
      if (at >= 0) return false;
      at = PRInt32(i);
    }
  }
  return at > 0 && PRUint32(at) + 1 < address.Length();
}
