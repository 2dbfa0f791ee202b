/*
 * Reads the "Id" property as UTF-8 text for the key; a missing or null property is a failure.
 */
#include "network/session/src/ovPacketIdFilter.h"

#include "nsIVariant.h"
#include "ovIXmlPacket.h"

nsresult ovPacketIdFilter::GetKey(ovIXmlPacket* aPacket, nsACString& aKey) {
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aPacket->GetProperty(nsCString("Id"), getter_AddRefs(value));
  if (NS_FAILED(rv)) return rv;
  if (!value) return NS_ERROR_NOT_AVAILABLE;
  return value->GetAsAUTF8String(aKey);
}
