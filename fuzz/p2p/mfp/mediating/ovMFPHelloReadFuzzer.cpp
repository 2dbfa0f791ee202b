// The hello keys of a mediation message as a peer sends them: ReadFrom
// never reads past the input, never allocates what the sizes ask before
// checking them (run with -malloc_limit_mb), and a hello it takes keeps
// its bounds and reads back the same after being written.
#include "ovMFPHelloFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > (1u << 16)) return 0;
  ovtest::StartNetworkPlatform();
  std::unique_ptr<char[]> copy;
  nsCOMPtr<ovIBencodedDictionary> packet = ovfuzz::LoadDictionary(aData, aSize, copy);
  if (!packet) return 0;
  nsCOMPtr<ovIMFPMediatingHello> hello = new ovMFPMediatingHello();
  if (NS_SUCCEEDED(hello->ReadFrom(packet))) ovfuzz::CheckHello(hello);
  return 0;
}
