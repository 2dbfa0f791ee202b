// A component library that stands in for the network services the
// start-up chain calls (transport registry, network context, host
// information), for runs of the real host with the real module. Loaded
// after the module, its contract IDs take over. Every call is appended to
// the file named by OV_DOUBLES_RECORD; the calls named in OV_DOUBLES_FAIL
// (comma-separated, as recorded) answer NS_ERROR_FAILURE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHostInfoService.h"
#include "ovINetworkContext.h"
#include "ovISocketTransportRegistry.h"
#include "ovIUserCredentials.h"

namespace {

nsresult Record(const std::string& aCall) {
  if (const char* path = getenv("OV_DOUBLES_RECORD")) {
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "%s\n", aCall.c_str());
      fclose(f);
    }
  }
  const char* failing = getenv("OV_DOUBLES_FAIL");
  if (failing && ("," + std::string(failing) + ",").find("," + aCall + ",") != std::string::npos)
    return NS_ERROR_FAILURE;
  return NS_OK;
}

class RegistryDouble final : public ovISocketTransportRegistry {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init() override { return Record("registry.Init"); }

 private:
  ~RegistryDouble() = default;
};
NS_IMPL_ISUPPORTS(RegistryDouble, ovISocketTransportRegistry)

class HostInfoDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetHostInfo(const char*, nsISupports**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD Shutdown() override { return Record("hostinfo.Shutdown"); }

 private:
  ~HostInfoDouble() = default;
};
NS_IMPL_ISUPPORTS(HostInfoDouble, ovIHostInfoService)

class ContextDouble final : public ovINetworkContext {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SetBufferLevel(PRInt32 aLevel) override {
    return Record("context.SetBufferLevel(" + std::to_string(aLevel) + ")");
  }
  NS_IMETHOD SetLocalAddress(const nsACString& aAddress) override {
    return Record(std::string("context.SetLocalAddress(") + nsCString(aAddress).get() + ")");
  }
  NS_IMETHOD SetHttpsTunnellingPort(PRInt32 aPort) override {
    return Record("context.SetHttpsTunnellingPort(" + std::to_string(aPort) + ")");
  }
  NS_IMETHOD SetReuseAddress(PRBool aReuse) override {
    return Record(std::string("context.SetReuseAddress(") + (aReuse ? "true" : "false") + ")");
  }
  NS_IMETHOD Init(ovIUserCredentials* aCredentials, PRInt32 aPort) override {
    // The chain hands over the credentials service it obtained.
    nsCOMPtr<ovIUserCredentials> service = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
    const char* which = !aCredentials ? "none" : (aCredentials == service ? "credentials" : "other");
    return Record(std::string("context.Init(") + which + "," + std::to_string(aPort) + ")");
  }
  NS_IMETHOD Close() override { return Record("context.Close"); }

 private:
  ~ContextDouble() = default;
};
NS_IMPL_ISUPPORTS(ContextDouble, ovINetworkContext)

NS_GENERIC_FACTORY_CONSTRUCTOR(RegistryDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(HostInfoDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(ContextDouble)

const nsModuleComponentInfo kComponents[] = {
    {"Transport registry double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x01}},
     OV_TRANSPORTREGISTRY_CONTRACTID,
     RegistryDoubleConstructor},
    {"Host information double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x02}},
     OV_HOSTINFOSERVICE_CONTRACTID,
     HostInfoDoubleConstructor},
    {"Network context double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x03}},
     OV_NETWORKCONTEXT_CONTRACTID,
     ContextDoubleConstructor},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovNetworkDoubles, kComponents)
