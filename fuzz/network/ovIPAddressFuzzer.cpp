// Address texts from peers: whatever FromString makes of them prints to a
// text that reads back to the same address.
#include <cstddef>
#include <cstdint>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "ovIIPAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  if (!address) __builtin_trap();
  nsCString text(reinterpret_cast<const char*>(aData), PRUint32(aSize));
  if (NS_FAILED(address->FromString(text))) __builtin_trap();
  nsCString printed;
  address->ToString(printed);
  nsCOMPtr<ovIIPAddress> back = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  back->FromString(printed);
  nsCString host, backHost;
  PRInt32 port = 0, backPort = 0;
  address->GetHost(host);
  back->GetHost(backHost);
  address->GetPort(&port);
  back->GetPort(&backPort);
  // A port not above 0 is printed as none and reads back as -1.
  if (!host.Equals(backHost) || (port > 0 ? backPort != port : backPort != -1)) __builtin_trap();
  return 0;
}
