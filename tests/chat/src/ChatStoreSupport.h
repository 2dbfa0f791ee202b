// Chat tests over the real resource store of the test profile (the peer
// tests' PeerStore): ChatEvent messages made, stamped and stored as the
// session stores them, and a count of ChatEvents in the store. Main
// thread.
#ifndef OV_TESTS_CHAT_SRC_CHATSTORESUPPORT_H_
#define OV_TESTS_CHAT_SRC_CHATSTORESUPPORT_H_

#include <string>

#include "nsCOMPtr.h"
#include "ovIChatMessage.h"
#include "prtime.h"

namespace chattest {

// The own Peer id the store's credentials name.
inline const char kOwnId[] = "ovelandi:77";

// A message of aType written by aOwner to aParty (Create, body, timestamp,
// Share as the sender's copy); not stored.
nsCOMPtr<ovIChatMessage> MakeMessage(const char* aType, const char* aOwner, const char* aParty, const char* aBody,
                                     PRTime aTime);
// The same, stored through a history of (aOwner, aParty).
nsCOMPtr<ovIChatMessage> StoreMessage(const char* aType, const char* aOwner, const char* aParty, const char* aBody,
                                      PRTime aTime);
void ClearChat();
int CountChat();
std::string Body(nsISupports* aResource);

}  // namespace chattest

#endif  // OV_TESTS_CHAT_SRC_CHATSTORESUPPORT_H_
