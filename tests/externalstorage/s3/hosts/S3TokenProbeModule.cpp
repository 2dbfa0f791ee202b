// A test module for a console host that asks the S3 manager client for
// tokens once the host is bound to its hub: an upload token for a new File
// of its store (100 bytes, "Hash" from the preference
// "ovelandi.test.s3probe.hash"), then a download token for the source the
// upload token names. Each outcome is a line on standard output:
//   s3 upload: RESULT URL      (RESULT eight hex digits; URL of the token)
//   s3 download: RESULT
//   s3 probe failed: RESULT WHAT
#include <cstdio>
#include <mutex>
#include <string>

#include "core/static/ovObserveSubscriber.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIDatabaseDataSource.h"
#include "ovIExternalSource.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIS3ManagerClientService.h"

namespace {

#define S3_TOKEN_PROBE_CID \
  { 0x6a0f3e51, 0x2b8c, 0x4d7e, { 0x9c, 0x14, 0x7e, 0x25, 0xb1, 0x03, 0xd8, 0x4a } }
#define S3_TOKEN_PROBE_CONTRACTID "@ovelandi/test/s3-token-probe;1"

std::string Hex(nsresult aResult) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(aResult));
  return hex;
}

std::string Pref(const char* aName) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return "";
  std::string text(value);
  nsMemory::Free(value);
  return text;
}

// Completions come on the client's receiving thread.
class Probe final : public ovIAsyncCallListener {
 public:
  NS_DECL_ISUPPORTS

  void Run() {
    nsresult rv;
    nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return Fail(rv, "factory");
    nsCOMPtr<ovIResource> file;
    rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("File"), getter_AddRefs(file));
    if (NS_FAILED(rv)) return Fail(rv, "file");
    file->SetProperty(nsCString("Name"), nsCString("probe.txt"));
    file->SetProperty(nsCString("MimeType"), nsCString("text/plain"));
    file->SetInt64Property(nsCString("Size"), 100);
    file->SetProperty(nsCString("Hash"), nsCString(Pref("ovelandi.test.s3probe.hash").c_str()));
    nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = source->Persist(file);
    if (NS_FAILED(rv)) return Fail(rv, "persist");
    nsCOMPtr<ovIS3ManagerClientService> client = do_GetService(OV_S3MANAGERCLIENTSERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return Fail(rv, "client");
    rv = client->getUploadToken(file, nullptr, this);
    if (NS_FAILED(rv)) return Fail(rv, "getUploadToken");
  }

  NS_IMETHOD OnCallComplete(nsISupports* aSubject, nsISupports*, const nsACString& aCall, nsresult aStatus) override {
    if (aCall.EqualsLiteral(OV_S3_GET_DOWNLOAD_TOKEN_CALL)) {
      ovConsoleSay("s3 download: " + Hex(aStatus));
      return NS_OK;
    }
    // The token answers only nsISupports; its users cast to the class.
    auto* token = static_cast<ovS3Token*>(aSubject);
    std::string url;
    if (token) url = std::string("http://") + token->ServiceUrl().get() + token->Location().get();
    ovConsoleSay("s3 upload: " + Hex(aStatus) + " " + url);
    if (!token || !token->GetSource()) return NS_OK;
    nsresult rv;
    nsCOMPtr<ovIS3ManagerClientService> client = do_GetService(OV_S3MANAGERCLIENTSERVICE_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = client->getDownloadToken(token->GetSource(), this);
    if (NS_FAILED(rv)) Fail(rv, "getDownloadToken");
    return NS_OK;
  }

 private:
  ~Probe() = default;
  void Fail(nsresult aResult, const std::string& aWhat) { ovConsoleSay("s3 probe failed: " + Hex(aResult) + " " + aWhat); }
};
NS_IMPL_ISUPPORTS(Probe, ovIAsyncCallListener)

class ProbeDriver final : public ovObserveSubscriber {
 public:
  ProbeDriver() { Subscribe("ovelandi-network-up", this, &OnNetworkUp); }

 private:
  ~ProbeDriver() = default;

  static nsresult OnNetworkUp(void*, nsISupports*, const char*, const PRUnichar*) {
    static std::once_flag once;
    std::call_once(once, [] {
      nsCOMPtr<Probe> probe = new Probe();
      probe->Run();
    });
    return NS_OK;
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(ProbeDriver)

const nsModuleComponentInfo kComponents[] = {
    {"S3 Token Probe", S3_TOKEN_PROBE_CID, S3_TOKEN_PROBE_CONTRACTID, ProbeDriverConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovS3TokenProbeModule, kComponents)
