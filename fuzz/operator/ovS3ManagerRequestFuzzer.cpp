// Requests to the external-storage manager as a peer's session hands them
// over: the first byte picks the sender (no identification, one without
// certificate, or one of two certified peers), the rest is the packet's
// XML as it came off the stream. Every request meets one manager and one
// grant file, so later ones find the grants earlier ones made. A refused
// request must leave without an answer; an answer names a well-formed
// object, and its token the object's own path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MulticastDoubles.h"
#include "S3ManagerPlatform.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsComponentManagerUtils.h"
#include "nsILocalFile.h"
#include "nsIVariant.h"
#include "operator/ovS3ManagerService.h"
#include "ovIPacketSender.h"
#include "ovIXmlPacket.h"

namespace {

class SessionDouble final : public ovIPacketSender {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener*, PRUint32) override {
    mLast = aPacket;
    ++mSent;
    return NS_OK;
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  nsCOMPtr<ovIXmlPacket> mLast;
  int mSent = 0;

 private:
  ~SessionDouble() = default;
};
NS_IMPL_ISUPPORTS(SessionDouble, ovIPacketSender)

std::string Text(ovIXmlPacket* aPacket, const char* aName) {
  nsCOMPtr<nsIVariant> value;
  nsCString text;
  if (NS_FAILED(aPacket->GetProperty(nsCString(aName), getter_AddRefs(value))) || !value ||
      NS_FAILED(value->GetAsAUTF8String(text)))
    return std::string("<missing>");
  return text.get();
}

bool IsSourceUri(const std::string& aText) {
  if (aText.size() != 40) return false;
  for (char c : aText)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct World {
  World() {
    const std::string& profile = ovtest::StartS3ManagerPlatform();
    if (profile.empty()) __builtin_trap();
    ovS3ManagerService::Settings settings;
    settings.mServiceAddress.AssignLiteral("127.0.0.1:4568");
    settings.mBucket.AssignLiteral("ovelandi");
    settings.mAccessKeyId.AssignLiteral("S3RVER");
    settings.mSecret.Assign("S3RVER", 6);
    manager = new ovS3ManagerService(std::move(settings));
    nsCOMPtr<nsILocalFile> file;
    if (NS_FAILED(NS_NewNativeLocalFile(nsCString(profile + "/grants.sqlite"), PR_TRUE, getter_AddRefs(file))) ||
        NS_FAILED(manager->OpenGrants(file)))
      __builtin_trap();
    for (const char* peer : {"alice@users.ovelandi.org", "bob@users.ovelandi.org"})
      peers.push_back(new ovPeerIdentification(nsCString(peer), new sessiontest::CertificateDouble(peer)));
    peers.push_back(new ovPeerIdentification(nsCString("mallory@users.ovelandi.org"), nullptr));
    peers.push_back(nullptr);
  }
  nsCOMPtr<ovS3ManagerService> manager;
  std::vector<nsCOMPtr<ovIPeerIdentification>> peers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static World* sWorld = new World();
  if (aSize < 1) return 0;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData + 1), aSize - 1)))) return 0;
  nsCString name;
  if (NS_FAILED(packet->GetName(name)) || name.IsEmpty()) return 0;
  nsCOMPtr<SessionDouble> session = new SessionDouble();
  nsresult rv = sWorld->manager->OnPacketReceived(session, packet, sWorld->peers[aData[0] % sWorld->peers.size()]);
  if (NS_FAILED(rv) && session->mSent) __builtin_trap();
  if (session->mSent > 1) __builtin_trap();
  if (session->mLast) {
    const std::string uri = Text(session->mLast, "SourceURI");
    if (!IsSourceUri(uri)) __builtin_trap();
    const std::string location = Text(session->mLast, "Location");
    if (location != "<missing>" && location != "/ovelandi/" + uri) __builtin_trap();
  }
  return 0;
}
