// Credentials packets as they may reach the registration client while a
// sign-up waits for its answer: the first byte picks the sender (bits 0-1:
// none, the registrar, another peer, the registrar) and whether the packet
// comes on the session the request went out on (bit 2 clear) or another
// session with the registrar; the rest is the packet's XML text. Only the
// registrar on the waiting session is heard: from anyone else a Credentials
// packet is refused with 0x866A0002 and stores no certificate; a refused
// answer stores nothing; nothing crashes.
#include <cstddef>
#include <cstdint>

#include "AccountFuzzWorld.h"
#include "NetworkPlatform.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"
#include "peer/registration/ovRegistrationClientService.h"

namespace {

struct SignUp {
  nsRefPtr<ovRegistrationClientService> client;
  nsCOMPtr<ovIPacketReceiveListener> listener;
  nsCOMPtr<ovISession> waiting, other;
  nsRefPtr<accountfuzz::Recorder> recorder;
  bool ready = false;

  // A new client whose sign-up waits for the registrar's answer.
  void Prepare(accountfuzz::World& w) {
    if (client) client->Shutdown();
    w.RemoveUserCertificate();
    client = new ovRegistrationClientService();
    listener = do_QueryInterface(static_cast<ovIRegistrationClientService*>(client));
    w.Relink(listener);
    if (NS_FAILED(client->Init(w.context))) __builtin_trap();
    if (NS_FAILED(w.link->GetSession(nsCString(OV_REGISTRAR_IDENTITY), getter_AddRefs(other)))) __builtin_trap();
    recorder = new accountfuzz::Recorder();
    w.credentials->SetUserName(nsCString("dave"));
    w.credentials->SetPassword("fuzz");
    if (NS_FAILED(client->Register(nsCString("dave@example.test"), nsCString(OV_USERS_DOMAIN), nsCString(""), recorder)))
      __builtin_trap();
    w.SpinUntil([&] { return !w.link->SentByClient().empty() || recorder->mFinished > 0; });
    w.link->Flush();
    if (recorder->mFinished > 0) __builtin_trap();
    waiting = w.link->ClientSide(1);
    if (!waiting) __builtin_trap();
    ready = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  accountfuzz::World& w = accountfuzz::World::Get();
  static SignUp* sSignUp = new SignUp();
  SignUp& s = *sSignUp;
  if (!s.ready) s.Prepare(w);
  nsCOMPtr<ovIXmlPacket> packet = accountfuzz::World::Parse(aData + 1, aSize - 1);
  if (!packet) return 0;
  ovIPeerIdentification* sender = w.SenderOf(aData[0]);
  const bool onWaiting = accountfuzz::World::OnWaitingSession(aData[0]);
  const nsresult rv = s.listener->OnPacketReceived(onWaiting ? s.waiting : s.other, packet, sender);
  nsCString name;
  packet->GetName(name);
  const bool credentials = name.EqualsLiteral("Credentials");
  if (!sender && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  if (sender && !credentials && rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  const bool heard = sender == w.registrar.get() && onWaiting;
  if (credentials && !heard && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  if (rv == OV_ERROR_SECURITY_NOTAUTHORIZED && w.HoldsUserCertificate()) __builtin_trap();
  // Anything else the waiting sign-up took ends it (or stored the account):
  // the next input gets a new one.
  if (credentials && heard && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) {
    w.SpinUntil([&] { return true; });
    s.ready = false;
  }
  return 0;
}
