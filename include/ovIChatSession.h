// One chat between the local user and a contact (the party). The chat
// service makes one per contact and finds it again by the party's common
// name; the session owns the conversation's history, makes its protocol on
// first need, opens the chat window and shows or keeps the messages.
//
// Threads: every operation is called on the main thread (the user
// interface's, where received messages are delivered too); the session
// guards its state with its own lock and calls the window only through an
// asynchronous proxy. The session supports weak references: the service's
// table holds it weakly, its window, protocol and messages in flight keep
// it alive.
#ifndef OV_INCLUDE_OVICHATSESSION_H_
#define OV_INCLUDE_OVICHATSESSION_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIChatHistory;
class ovIPacketInputChannel;
class ovIResource;

#define OV_ICHATSESSION_IID \
  { 0xb015c73d, 0xc66d, 0x4be6, { 0xa7, 0x53, 0xdf, 0xf6, 0x53, 0x1a, 0x30, 0x65 } }

class ovIChatSession : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATSESSION_IID)
  // NS_ERROR_ALREADY_INITIALIZED the second time.
  NS_IMETHOD Init(ovIResource* aMyPeer, const nsACString& aPartyCommonName) = 0;
  // Creates the window once and (re)opens it.
  NS_IMETHOD OpenWindow() = 0;
  NS_IMETHOD CloseWindow() = 0;
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel) = 0;
  // NS_ERROR_NOT_INITIALIZED without a history (a party that is no contact).
  NS_IMETHOD GetPartyCommonName(nsACString& aResult) = 0;
  NS_IMETHOD GetHistory(ovIChatHistory** aResult) = 0;
};

#define OV_DECL_OVICHATSESSION                                                         \
  NS_IMETHOD Init(ovIResource* aMyPeer, const nsACString& aPartyCommonName) override; \
  NS_IMETHOD OpenWindow() override;                                                   \
  NS_IMETHOD CloseWindow() override;                                                  \
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel) override;                 \
  NS_IMETHOD GetPartyCommonName(nsACString& aResult) override;                        \
  NS_IMETHOD GetHistory(ovIChatHistory** aResult) override;

#endif  // OV_INCLUDE_OVICHATSESSION_H_
