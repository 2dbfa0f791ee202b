// A component library that stands in for the MFP service in a real host:
// loaded after the Ovelandi module, it takes `@ovelandi/mfp/service;1`
// and hands each external hello to an engine instance of its own (on any
// UDP port, with the engine tests' crypto callback) through
// MFP_hello_send. It writes one line per hello to stderr, which the test
// reads in the host's output. Only SendExternalHello, IsRunning and
// GetMFPInstance are there; the rest answers NS_ERROR_NOT_IMPLEMENTED.
#include <arpa/inet.h>
#include <prnetdb.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "nsIGenericFactory.h"
#include "ovIMFPService.h"
#include "ovMFPTestCallback.h"

namespace {

class MFPServiceDouble final : public ovIMFPService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPSERVICE

  MFPServiceDouble() : mCallback("responder") {}

 private:
  ~MFPServiceDouble() {
    if (mInstance) MFP_instance_destroy(mInstance);
  }
  MFP_instance_h Instance() {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mInstance) mInstance = MFP_instance_create(0, mCallback.Function(), mCallback.Context());
    return mInstance;
  }

  std::mutex mLock;
  ovMFPTestCallback mCallback;
  MFP_instance_h mInstance = nullptr;
};

NS_IMPL_ISUPPORTS(MFPServiceDouble, ovIMFPService)

NS_IMETHODIMP MFPServiceDouble::SendExternalHello(PRInt32 aVersion, const PRUint8* aTagData, PRInt32 aTagSize,
                                                  const PRNetAddr* aInitiatorAddr) {
  if (!aTagData || !aInitiatorAddr) return NS_ERROR_NULL_POINTER;
  MFP_instance_h instance = Instance();
  if (!instance) return NS_ERROR_NOT_INITIALIZED;
  // The first 16 bytes of an IPv4 PRNetAddr are a sockaddr_in's.
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = aInitiatorAddr->inet.port;
  address.sin_addr.s_addr = aInitiatorAddr->inet.ip;
  MFP_hello_send(instance, aVersion, aTagSize, aTagData, reinterpret_cast<const struct sockaddr*>(&address),
                 sizeof address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  struct sockaddr_in own = {};
  socklen_t length = sizeof own;
  MFP_instance_local_address(instance, reinterpret_cast<struct sockaddr*>(&own), &length);
  fprintf(stderr, "mfp double: hello ver %d of %d bytes from port %u to %s:%u\n", int(aVersion), int(aTagSize),
          unsigned(ntohs(own.sin_port)), text, unsigned(ntohs(address.sin_port)));
  return NS_OK;
}

NS_IMETHODIMP MFPServiceDouble::IsRunning(PRBool* aRunning) {
  if (!aRunning) return NS_ERROR_NULL_POINTER;
  *aRunning = Instance() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP MFPServiceDouble::GetMFPInstance(MFP_instance_h* aInstance) {
  if (!aInstance) return NS_ERROR_NULL_POINTER;
  *aInstance = Instance();
  return *aInstance ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

NS_IMETHODIMP MFPServiceDouble::Init() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::Start(ovIMFPConfig*, ovINetworkContext*, PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::Shutdown() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::CloseAllSessions() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::Bind() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::Unbind() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::GetLocalAddress(PRNetAddr*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::GetEnabled(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::GetEnabledByDefault(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::SetEnabledByDefault(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::GetConnApproach(PRUint16*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::GetConfig(ovIMFPConfig**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MFPServiceDouble::GetLoop(ovIMFPPollingLoop**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_GENERIC_FACTORY_CONSTRUCTOR(MFPServiceDouble)

const nsModuleComponentInfo kComponents[] = {
    {"MFP service double",
     {0x6d1f2a83, 0x4c57, 0x4e09, {0xb3, 0x7a, 0x2e, 0x90, 0x15, 0xc4, 0x68, 0x02}},
     OV_MFPSERVICE_CONTRACTID,
     MFPServiceDoubleConstructor,
     nullptr},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovMFPServiceDouble, kComponents)
