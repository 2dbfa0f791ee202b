/*
 * Stands in for the subsystems multicast calls, so that tests can script their answers and inspect
 * what was asked. RegisterSingleton puts a ready-made object behind a contract ID through a
 * factory that hands out that same object. SignPacket writes a digest and a signer name into a
 * property bag, and VerifyPacket reads them back from a bag and reports through a listener, at
 * once or through a posted closure. Shared state is locked just long enough to copy or change it,
 * and callbacks run with the lock released.
 */
#include "MulticastDoubles.h"

#include <cstring>
#include <functional>

#include "nsIComponentRegistrar.h"
#include "nsXPCOM.h"
#include "nsIFactory.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "ovIMutablePropertyBag.h"
#include "ovIOperationListener.h"
#include "ovIXmlDocument.h"

namespace sessiontest {

namespace {

class SingletonFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit SingletonFactory(nsISupports* aObject) : mObject(aObject) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    // Aggregation needs a new inner object per outer one, and here the object already exists.
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    return mObject->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~SingletonFactory() = default;
  nsCOMPtr<nsISupports> mObject;
};
NS_IMPL_ISUPPORTS(SingletonFactory, nsIFactory)

std::string TextOf(ovIMutablePropertyBag* aBag, const char* aName) {
  nsCOMPtr<nsIVariant> value;
  // A failed lookup and a null variant both become an empty string, which VerifyPacket takes as
  // "no signer given".
  if (NS_FAILED(aBag->GetProperty(nsCString(aName), getter_AddRefs(value))) || !value) return std::string();
  nsCString text;
  if (NS_FAILED(value->GetAsAUTF8String(text))) return std::string();
  return std::string(text.get(), text.Length());
}

nsresult SetText(ovIMutablePropertyBag* aBag, const char* aName, const std::string& aValue) {
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  value->SetAsAUTF8String(nsCString(aValue.c_str()));
  return aBag->SetProperty(nsCString(aName), value);
}

}  // namespace

nsresult RegisterSingleton(const char* aContractID, nsISupports* aObject) {
  static PRUint32 sNext = 0;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  // The counter makes each CID differ: the first call uses 0x6d1c7000, the second 0x6d1c7001. Two
  // doubles therefore never claim the same class.
  nsCID cid = {0x6d1c7000u + sNext++, 0x5a3e, 0x4c21, {0x8b, 0x11, 0x73, 0xd2, 0x4f, 0x90, 0x1e, 0x24}};
  nsCOMPtr<nsIFactory> factory = new SingletonFactory(aObject);
  return registrar->RegisterFactory(cid, "multicast test double", aContractID, factory);
}

NS_IMPL_ISUPPORTS(CredentialsDouble, ovIUserCredentials)
NS_IMETHODIMP CredentialsDouble::GetUserId(nsACString& aUserId) {
  aUserId.Assign(mUserId.c_str());
  return NS_OK;
}
NS_IMETHODIMP CredentialsDouble::GetAltName(nsACString& aAltName) {
  aAltName.Assign(mAltName.c_str());
  return NS_OK;
}

NS_IMPL_ISUPPORTS(CertificateDouble, ovICertificate)
NS_IMETHODIMP CertificateDouble::GetCommonName(nsACString& aName) {
  aName.Assign(mCommonName.c_str());
  return NS_OK;
}

NS_IMPL_ISUPPORTS(SignerDouble, ovIXmlPacketSigner)

std::string SignerDouble::Digest(ovIXmlDocument* aPacket) {
  nsCString text;
  if (NS_FAILED(aPacket->ToString(text))) return "unreadable";
  // std::hash is only sure to repeat its result within one run of the program, so a digest must
  // not be stored and compared in a later run.
  return "digest-" + std::to_string(std::hash<std::string>()(std::string(text.get(), text.Length())));
}

NS_IMETHODIMP SignerDouble::SignPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag) {
  std::string signer;
  {
    std::lock_guard<std::mutex> lock(mLock);
    signer = mSigner;
  }
  nsresult rv = SetText(aBag, "SignatureValue", Digest(aPacket));
  if (NS_FAILED(rv)) return rv;
  return SetText(aBag, "From", signer);
}

NS_IMETHODIMP SignerDouble::VerifyPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag,
                                         ovIOperationListener* aListener) {
  std::string from = TextOf(aBag, "From");
  // A missing "From" is reported by the return value alone; the listener is not called and
  // mVerified stays as it was.
  if (from.empty()) return NS_ERROR_NOT_AVAILABLE;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    known = mUnknown.count(from) == 0;
  }
  nsCOMPtr<ovICertificate> certificate;
  if (known) certificate = new CertificateDouble(from);
  // If alice signs and the payload then changes, "From" is still known but the digests differ, so
  // the status is NS_ERROR_ABORT and her certificate is still passed along.
  nsresult status = !known ? NS_ERROR_NOT_AVAILABLE
                           : (TextOf(aBag, "SignatureValue") == Digest(aPacket) ? NS_OK : NS_ERROR_ABORT);
  // The closure may run after this call has returned, so it holds its own references to the
  // packet, the listener and the signer.
  nsCOMPtr<ovIXmlDocument> packet = aPacket;
  nsCOMPtr<ovIOperationListener> listener = aListener;
  nsCOMPtr<SignerDouble> self = this;
  auto complete = [self, packet, certificate, listener, status] {
    {
      // The inner scope frees mLock before the listener runs, so a listener may sign or verify
      // again without deadlock.
      std::lock_guard<std::mutex> lock(self->mLock);
      ++self->mVerified;
    }
    listener->OnAsyncResult(packet, certificate, OV_XMLPACKETSIGNER_VERIFY_OPERATION, status);
  };
  if (!mPost) {
    complete();
    return NS_OK;
  }
  return mPost(complete);
}

NS_IMPL_ISUPPORTS(HostInfoDouble, ovIHostInfoStructure)
NS_IMETHODIMP HostInfoDouble::GetRandevueServer(nsACString& aServer) {
  aServer.Assign(mServer.c_str());
  return NS_OK;
}

NS_IMPL_ISUPPORTS(HostInfoServiceDouble, ovIHostInfoService)
NS_IMETHODIMP HostInfoServiceDouble::GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) {
  std::string server;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Recorded before the lookup, so peers without an entry show up in Asked too.
    mAsked.push_back(aPeer);
    auto it = mServers.find(aPeer);
    found = it != mServers.end();
    if (found) server = it->second;
  }
  nsCOMPtr<ovIHostInfoStructure> info;
  if (found) info = new HostInfoDouble(server);
  // Answered from the cache: inside the call, as the real service does.
  aCallback->OnAsyncResult(info, nullptr, "ovIHostInfoService.getHostInfoStructure",
                           found ? NS_OK : NS_ERROR_NOT_AVAILABLE);
  // An unknown peer is reported through the callback's status, not through this return value.
  return NS_OK;
}
std::vector<std::string> HostInfoServiceDouble::Asked() {
  std::lock_guard<std::mutex> lock(mLock);
  return mAsked;
}
void HostInfoServiceDouble::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mAsked.clear();
  mServers.clear();
}

NS_IMPL_ISUPPORTS(OfflineStoreDouble, ovIMulticastOfflineStore)
NS_IMETHODIMP OfflineStoreDouble::StoreEnvelope(ovIXmlPacket* aEnvelope) {
  std::lock_guard<std::mutex> lock(mLock);
  mTaken.push_back(aEnvelope);
  return NS_OK;
}
std::vector<nsCOMPtr<ovIXmlPacket>> OfflineStoreDouble::Taken() {
  std::lock_guard<std::mutex> lock(mLock);
  return mTaken;
}

void OfflineStoreDouble::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mTaken.clear();
}

}  // namespace sessiontest
