// A conversation's messages as peers send them, read the way the
// protocol reads them: the command, then "fwd"'s peer id and hello,
// "hlo"'s hello or "stat"'s result. Whatever is taken keeps its bounds.
#include "ovMFPHelloFuzzSupport.h"
#include "p2p/mfp/mediating/ovMFPMediatingProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > (1u << 16)) return 0;
  ovtest::StartNetworkPlatform();
  std::unique_ptr<char[]> copy;
  nsCOMPtr<ovIBencodedDictionary> packet = ovfuzz::LoadDictionary(aData, aSize, copy);
  if (!packet) return 0;
  nsCString command;
  if (NS_FAILED(ovMFPMediatingProtocol::ReadCommand(packet, command))) return 0;
  nsCOMPtr<ovIMFPMediatingHello> hello;
  if (command.EqualsLiteral("fwd")) {
    nsCString peer;
    if (NS_SUCCEEDED(ovMFPMediatingProtocol::ReadForward(packet, peer, getter_AddRefs(hello)))) {
      if (peer.IsEmpty() || !hello) abort();
      ovfuzz::CheckHello(hello);
    }
  } else if (command.EqualsLiteral("hlo")) {
    if (NS_SUCCEEDED(ovMFPMediatingProtocol::ReadHello(packet, getter_AddRefs(hello)))) {
      if (!hello) abort();
      ovfuzz::CheckHello(hello);
    }
  } else if (command.EqualsLiteral("stat")) {
    nsresult status = NS_OK;
    ovMFPMediatingProtocol::ReadStatus(packet, &status);
  }
  return 0;
}
