// The Outlook contact source, `@ovelandi/peer/contactsimport/source;1?type=Outlook`.
// Outlook's contacts are reached through its COM automation, which needs
// Windows and Outlook; this build has neither, so the source behaves as
// with Outlook missing: IsAvailable answers false and Import fails with
// NS_ERROR_FAILURE. The "Name" and "Password" parameters are kept and
// answered. User-interface thread only.
#ifndef OV_PEER_OUTLOOK_OVOUTLOOKCONTACTSOURCE_H_
#define OV_PEER_OUTLOOK_OVOUTLOOKCONTACTSOURCE_H_

#include "nsString.h"
#include "ovIContactSource.h"

class ovOutlookContactSource final : public ovIContactSource {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONTACTSOURCE

  ovOutlookContactSource() = default;

 private:
  ~ovOutlookContactSource() = default;

  nsCString mName;
  nsCString mPassword;
};

#endif  // OV_PEER_OUTLOOK_OVOUTLOOKCONTACTSOURCE_H_
