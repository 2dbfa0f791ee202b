// The chat service, `@ovelandi/chat/service;1` (a service started by the
// peer level through the namespace dispatcher in
// "urn:Ovelandi:Chat.Protocol.1"): one chat session per contact, kept weakly
// by the contact's common name; sessions are made when the user starts a
// chat or when a contact opens a chat channel.
//
// Threads: the ovIChatService operations come from the user interface on
// the main thread; channels arrive on the socket thread and presence
// changes on the presence service's threads. The session table has its
// own lock, never held while a session or another service is called.
#ifndef OV_INCLUDE_OVICHATSERVICE_H_
#define OV_INCLUDE_OVICHATSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIResource;

#define OV_CHATSERVICE_CONTRACTID "@ovelandi/chat/service;1"

#define OV_ICHATSERVICE_IID \
  { 0x5e6f44bd, 0x32d6, 0x48a9, { 0xa6, 0x69, 0x6e, 0x88, 0xd6, 0x6a, 0x5b, 0x1a } }

class ovIChatService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATSERVICE_IID)
  // Opens the window with the buddy, making the session when there is
  // none. aResult must be given; it is set to null.
  NS_IMETHOD StartChat(ovIResource* aBuddy, nsISupports** aResult) = 0;
  // Closes the window of a live session; success without one.
  NS_IMETHOD CloseChat(ovIResource* aBuddy) = 0;
  // True only for a known contact whose relation is "established".
  NS_IMETHOD IsChatAllowed(const nsACString& aCommonName, PRBool* aResult) = 0;
  // True for another person than the user who is not known only by e-mail.
  NS_IMETHOD CanChatWith(ovIResource* aBuddy, PRBool* aResult) = 0;
};

#define OV_DECL_OVICHATSERVICE                                                        \
  NS_IMETHOD StartChat(ovIResource* aBuddy, nsISupports** aResult) override;         \
  NS_IMETHOD CloseChat(ovIResource* aBuddy) override;                                \
  NS_IMETHOD IsChatAllowed(const nsACString& aCommonName, PRBool* aResult) override; \
  NS_IMETHOD CanChatWith(ovIResource* aBuddy, PRBool* aResult) override;

#endif  // OV_INCLUDE_OVICHATSERVICE_H_
