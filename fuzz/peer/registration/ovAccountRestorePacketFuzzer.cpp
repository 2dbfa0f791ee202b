// AccountRestore packets as they may reach the account restore client once
// a restore sent its control code: the first byte picks the sender (bits
// 0-1: none, the registrar, another peer, the registrar) and whether the
// packet comes on the restore's session (bit 2 clear) or another session
// with the registrar; the rest is the packet's XML text. Only the registrar
// on the restore's session is heard; a package that does not import (bad
// data, wrong password) leaves no certificate; nothing crashes.
#include <cstddef>
#include <cstdint>

#include "AccountFuzzWorld.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"
#include "peer/registration/ovAccountRestoreClientService.h"

namespace {

struct Restore {
  nsRefPtr<ovAccountRestoreClientService> client;
  nsCOMPtr<ovIPacketReceiveListener> listener;
  nsCOMPtr<ovISession> waiting, other;
  nsRefPtr<accountfuzz::Recorder> recorder;
  nsCOMPtr<ovIRegistrationClientService> registration;
  bool ready = false;

  // A new client whose restore waits for the registrar's package.
  void Prepare(accountfuzz::World& w) {
    if (client) client->Shutdown();
    w.RemoveUserCertificate();
    client = new ovAccountRestoreClientService();
    listener = do_QueryInterface(static_cast<ovIAccountRestoreClientService*>(client));
    w.Relink(listener);
    // The registration status it asks first, and the credentials request
    // after an import, come from the module's registration client.
    if (!registration) {
      registration = do_GetService(OV_REGISTRATIONCLIENTSERVICE_CONTRACTID);
      if (!registration || NS_FAILED(registration->Init(w.context))) __builtin_trap();
    }
    if (NS_FAILED(client->Init(w.context))) __builtin_trap();
    if (NS_FAILED(w.link->GetSession(nsCString(OV_REGISTRAR_IDENTITY), getter_AddRefs(other)))) __builtin_trap();
    recorder = new accountfuzz::Recorder();
    if (NS_FAILED(client->RestoreAccount(nsCString("frank@example.test"), recorder))) __builtin_trap();
    w.SpinUntil([&] { return recorder->mFinished > 0; });
    waiting = w.link->ClientSide(1);
    if (!waiting) __builtin_trap();
    if (NS_FAILED(client->SendControlCode(nsCString("0123"), recorder))) __builtin_trap();
    w.link->Flush();
    if (client->GetState() != ovAccountRestoreClientService::eWaitingForPrivateData) __builtin_trap();
    ready = true;
  }
};

}  // namespace

// NSS leaks the inner decoder of a nested PKCS#7 content that a package
// ends inside of (see the PKCS#12 import target): not ours to free. NSS
// has no frame pointers, so only the slow unwinder sees where it comes
// from; every other leak is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:SEC_PKCS7DecoderUpdate\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  accountfuzz::World& w = accountfuzz::World::Get();
  static Restore* sRestore = new Restore();
  Restore& r = *sRestore;
  if (!r.ready) r.Prepare(w);
  nsCOMPtr<ovIXmlPacket> packet = accountfuzz::World::Parse(aData + 1, aSize - 1);
  if (!packet) return 0;
  ovIPeerIdentification* sender = w.SenderOf(aData[0]);
  const bool onWaiting = accountfuzz::World::OnWaitingSession(aData[0]);
  const nsresult rv = r.listener->OnPacketReceived(onWaiting ? r.waiting : r.other, packet, sender);
  nsCString name;
  packet->GetName(name);
  const bool restore = name.EqualsLiteral("AccountRestore");
  if (!sender && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  if (sender && !restore && rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  const bool heard = sender == w.registrar.get() && onWaiting;
  if (restore && !heard && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  // Refused, or a package that did not import: no certificate came.
  if (NS_FAILED(rv) && w.HoldsUserCertificate()) __builtin_trap();
  if (restore && heard && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) {
    w.SpinUntil([&] { return true; });
    r.ready = false;
  }
  return 0;
}
