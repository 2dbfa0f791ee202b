// What the account clients' fuzz targets share: a running platform with
// the module's components, a profile whose NSS database holds the users'
// authority, the grammars and the resource database, a context whose
// session service is a link to a registrar that answers nothing, and the
// main thread's event queue (listeners and key pairs report on it). Made
// once per process on the fuzzing thread, which is the main thread.
#ifndef OV_FUZZ_PEER_REGISTRATION_ACCOUNTFUZZWORLD_H_
#define OV_FUZZ_PEER_REGISTRATION_ACCOUNTFUZZWORLD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ContextDouble.h"
#include "RegistrarLink.h"
#include "nsCOMPtr.h"
#include "ovIPeerIdentification.h"
#include "ovIRegistrationClientService.h"
#include "ovIUserCredentials.h"
#include "ovIXmlPacket.h"

namespace accountfuzz {

extern const char kNickname[];

// Hears the end of a process; counts it.
class Recorder final : public ovIRegistrationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIREGISTRATIONLISTENER
  int mFinished = 0;

 private:
  ~Recorder() = default;
};

struct World {
  static World& Get();

  // Handles the main thread's events until aDone (traps after 60 s).
  void SpinUntil(const std::function<bool()>& aDone);
  // A new link to a silent registrar delivering to aClient, in the context.
  void Relink(ovIPacketReceiveListener* aClient);
  // Whether the user certificate is stored.
  bool HoldsUserCertificate();
  // Removes the user certificate and its key, when stored.
  void RemoveUserCertificate();
  // The input's XML text as a packet; null when it does not parse.
  static nsCOMPtr<ovIXmlPacket> Parse(const uint8_t* aData, size_t aSize);
  // The sender an input's first byte picks (bits 0-1: none, the
  // registrar, mallory, the registrar); bit 2 clear: the waiting session.
  ovIPeerIdentification* SenderOf(uint8_t aPick) const;
  static bool OnWaitingSession(uint8_t aPick) { return (aPick & 4) == 0; }

  std::string root;
  nsRefPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovIUserCredentials> credentials;
  nsRefPtr<registrationtest::RegistrarLink> link;
  nsCOMPtr<ovIPeerIdentification> registrar, mallory;
  nsCOMPtr<nsISupports> psm, factory, database;

 private:
  World();
};

}  // namespace accountfuzz

#endif  // OV_FUZZ_PEER_REGISTRATION_ACCOUNTFUZZWORLD_H_
