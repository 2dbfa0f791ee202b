/*
 * Converts between the platform's network address record, the address component and text, and also
 * creates lexical analyzers and escaped byte text. Both address creators go through NewAddress,
 * which sets the accessible flag before a host is put in. OV_NetAddrToText does the numeric
 * formatting for the record-to-object path and for OV_PeerAddrToText. A new address is held in an
 * nsCOMPtr until it is complete, so an early return releases it.
 */
#include "core/static/ovInstanceHelpers.h"

#include <prnetdb.h>

#include <cstring>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovIIPAddress.h"
#include "ovILexicalAnalyzer.h"
#include "ovISocketWrapper.h"
#include "ovIStringOutputStream.h"
#include "ovLog.h"

#define OV_LOG_MODULE "core"

namespace {

// The numeric text of an address is at most 63 characters.
const PRUint32 kAddressTextSize = 64;

// aResult is written only on success, when the local pointer's reference is moved out without
// another AddRef.
nsresult NewAddress(PRInt32 aKind, ovIIPAddress** aResult) {
  nsresult rv;
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = address->SetAccessible(aKind);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = address.forget().take();
  return NS_OK;
}

}  // namespace

nsresult OV_CreateLexicalAnalyzer(ovILexicalAnalyzer** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  static constexpr nsCID kLexicalAnalyzerCID = OV_LEXICALANALYZER_CID;
  return CallCreateInstance(kLexicalAnalyzerCID, aResult);
}

nsresult OV_BytesToString(const PRUint8* aBytes, PRUint32 aLength, nsACString& aText) {
  NS_ENSURE_TRUE(aBytes || aLength == 0, NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovIStringOutputStream> stream = do_CreateInstance(OV_STRINGOUTPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 written = 0;
  // With no bytes the write is skipped, so a null aBytes does not reach the stream, and written
  // stays 0 and passes the check below.
  if (aLength > 0) {
    rv = stream->Write(reinterpret_cast<const char*>(aBytes), aLength, &written);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A short write is a failure, so aText is not filled from part of the bytes.
  NS_ENSURE_TRUE(written == aLength, NS_ERROR_FAILURE);
  return stream->GetEscapedData(aText);
}

nsresult OV_CreateIPAddressFromString(const nsACString& aText, PRInt32 aKind, ovIIPAddress** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  nsCOMPtr<ovIIPAddress> address;
  nsresult rv = NewAddress(aKind, getter_AddRefs(address));
  NS_ENSURE_SUCCESS(rv, rv);
  // A text that does not parse still gives an address, without host.
  address->FromString(aText);
  *aResult = address.forget().take();
  return NS_OK;
}

nsresult OV_CreateIPAddressFromNetAddr(const PRNetAddr* aAddress, PRInt32 aPort, PRInt32 aKind,
                                       ovIIPAddress** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  // Checked after *aResult was cleared, so a caller without an address still finds null there.
  NS_ENSURE_TRUE(aAddress, NS_ERROR_NULL_POINTER);
  const nsCString text = OV_NetAddrToText(*aAddress);
  NS_ENSURE_TRUE(!text.IsEmpty(), NS_ERROR_NOT_AVAILABLE);
  // The port field is read only for these two families; for others aPort is used as given, even
  // when it is 0.
  const bool hasPort = aAddress->raw.family == PR_AF_INET || aAddress->raw.family == PR_AF_INET6;
  PRInt32 port = aPort;
  // The record keeps its port in network order: bytes 0x1F 0x90 give 8080. A nonzero aPort, say
  // 443, wins over it.
  if (port == 0 && hasPort) port = PR_ntohs(PR_NetAddrInetPort(aAddress));
  nsCOMPtr<ovIIPAddress> address;
  nsresult rv = NewAddress(aKind, getter_AddRefs(address));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = address->SetHost(text);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = address->SetPort(port);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = address.forget().take();
  return NS_OK;
}

// Builds the record in a local and copies it out last, so a failure leaves *aResult unchanged.
// Port 8080 is stored in network order, while 70000 is out of range and becomes 0.
nsresult OV_IPAddressToNetAddr(ovIIPAddress* aAddress, PRNetAddr* aResult) {
  NS_ENSURE_TRUE(aAddress, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  nsCString host;
  nsresult rv = aAddress->GetHost(host);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = -1;
  rv = aAddress->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  PRNetAddr parsed;
  memset(&parsed, 0, sizeof(parsed));
  // Host names are not looked up here: only numeric addresses convert.
  if (PR_StringToNetAddr(host.get(), &parsed) != PR_SUCCESS) return NS_ERROR_NOT_AVAILABLE;
  // No port (-1 or anything not above 0) is port 0 of the record.
  PR_NetAddrInetPort(&parsed) = PR_htons(PRUint16(port > 0 && port <= 0xffff ? port : 0));
  *aResult = parsed;
  return NS_OK;
}

nsCString OV_NetAddrToText(const PRNetAddr& aAddress, bool aWithPort) {
  char text[kAddressTextSize];
  nsCString result;
  if (PR_NetAddrToString(&aAddress, text, sizeof(text)) != PR_SUCCESS) return result;
  result.Assign(text);
  if (aWithPort) {
    result.Append(':');
    result.AppendInt(PRInt32(PR_ntohs(PR_NetAddrInetPort(&aAddress))));
  }
  return result;
}

nsCString OV_PeerAddrToText(ovISocketWrapper* aConnection, bool aWithPort) {
  PRNetAddr address;
  // The null test comes first and address is read only after GetPeerAddr succeeded, since it is
  // uninitialized until then.
  if (!aConnection || NS_FAILED(aConnection->GetPeerAddr(&address))) return nsCString();
  return OV_NetAddrToText(address, aWithPort);
}
