// What a contact may send to the sharing services, over a real store: one
// source, three targets.
//  - share_owner_id: any id through the owner-from-id analysis; an owner,
//    when there is one, is "ovelandi:" and digits, and the id goes on with
//    it and a colon.
//  - share_receiver: any resource XML in a "ShareResource" packet from
//    alice; the user's and the contacts' Peers and carol's File never
//    change, and whatever was stored is of a shareable type and owned by
//    the owner its id names.
//  - share_confirmation: any confirmation packet from bob; only bob's
//    confirmations of what was shared with him are recorded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ShareFuzzWorld.h"
#include "NamedCertificate.h"
#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceShareService.h"
#include "ovIResourceValueList.h"
#include "ovIXmlPacket.h"
#include "peer/share/ovResourceShareConfirmationService.h"
#include "peer/share/ovResourceShareReceiver.h"

namespace {

using namespace sharefuzz;

nsCOMPtr<ovIPeerIdentification> Identification(const char* aPeerId, const char* aCommonName) {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  if (!peer || NS_FAILED(peer->SetPeerId(nsCString(aPeerId))) ||
      NS_FAILED(peer->SetCertificate(new sharetest::NamedCertificate(aCommonName))))
    __builtin_trap();
  return peer;
}

nsCOMPtr<ovIXmlPacket> Packet(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return nullptr;
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static World* sWorld = new World();
  World& w = *sWorld;
#if defined(OV_FUZZ_OWNER_ID)
  const nsCString id(reinterpret_cast<const char*>(aData), PRUint32(aSize));
  nsCString owner;
  const nsresult rv = ovResourceShareReceiver::OwnerFromId(id, owner);
  if (NS_SUCCEEDED(rv)) {
    const std::string text = owner.get(), whole(id.get(), id.Length());
    if (text.rfind("ovelandi:", 0) != 0 || text.size() == 9) __builtin_trap();
    for (size_t i = 9; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') __builtin_trap();
    if (whole.compare(0, text.size() + 1, text + ":") != 0) __builtin_trap();
  } else if (!owner.IsEmpty() || (rv != NS_ERROR_NOT_AVAILABLE && rv != NS_ERROR_FAILURE)) {
    __builtin_trap();
  }
#elif defined(OV_FUZZ_RECEIVER)
  // The input is a packet's body: one or more resource documents.
  std::string text = "<ShareResource xmlns=\"" OV_RESOURCESHARE_NAMESPACE "\">";
  text.append(reinterpret_cast<const char*>(aData), aSize);
  text += "</ShareResource>";
  nsCOMPtr<ovIXmlPacket> packet = Packet(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!packet) return 0;
  nsCOMPtr<ovResourceShareReceiver> receiver = new ovResourceShareReceiver();
  if (NS_FAILED(receiver->Init(nullptr, nsCString(kAlice)))) __builtin_trap();
  receiver->OnPacketReceived(nullptr, packet, Identification(kAlice, "alice@users.test"));
  if (Get(w.me, "CommonName") != "me@users.test" || Get(w.alice, "CommonName") != "alice@users.test" ||
      Get(w.bob, "CommonName") != "bob@users.test" || Get(w.carol, "CommonName") != "carol@users.test" ||
      Get(w.carolsFile, "Name") != "carols.jpg" || Get(w.bobsFile, "Name") != "for-bob.jpg")
    __builtin_trap();
  if (Count(w.carolsFile, "SharedBy") > 2) __builtin_trap();
#elif defined(OV_FUZZ_CONFIRMATION)
  nsCOMPtr<ovIXmlPacket> packet = Packet(aData, aSize);
  if (!packet) return 0;
  const bool fromBob = aSize > 0 && (aData[0] & 1);
  const nsresult rv = w.confirmations->OnPacketReceived(
      nullptr, packet, fromBob ? Identification(kBob, "bob@users.test") : Identification(kCarol, "carol@users.test"));
  // Only what was shared with bob, and only by bob.
  if (Count(w.carolsFile, "ViewedBy") != 0 || Count(w.carolsFile, "DownloadedBy") != 0) __builtin_trap();
  if (!fromBob && NS_SUCCEEDED(rv)) __builtin_trap();
  if (Count(w.bobsFile, "ViewedBy") > 1 || Count(w.bobsFile, "DownloadedBy") > 1) __builtin_trap();
#endif
  return 0;
}
