// The chat protocol, `@ovelandi/chat/protocol;1` (one instance per chat
// session): carries one conversation's messages as "Message" packets in
// "urn:Ovelandi:Chat.Protocol.1" over packet channels. It owns at most one
// outgoing channel and listens on the incoming ones the party opens; every
// packet is acknowledged with the session's result for it.
//
// Threads: the session calls Init, SetListener, Accept, Connect, Send and
// Close on its own thread (the main thread), with its lock held or just
// after. Received packets and incoming channel closings reach the protocol
// on the user-interface thread (the main thread); acknowledgements of sent
// packets on the thread the output channel reports on. The protocol keeps
// its listener while any channel is open.
#ifndef OV_INCLUDE_OVICHATPROTOCOL_H_
#define OV_INCLUDE_OVICHATPROTOCOL_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIChatMessage;
class ovIPacketInputChannel;

#define OV_CHATPROTOCOL_CONTRACTID "@ovelandi/chat/protocol;1"
#define OV_CHAT_NAMESPACE "urn:Ovelandi:Chat.Protocol.1"
#define OV_CHAT_MESSAGE_ELEMENT "Message"
// Acknowledged with the receiver's result, offline delivery allowed.
#define OV_CHAT_SEND_RELIABILITY 0x10003u

class ovIChatProtocol;

#define OV_ICHATPROTOCOLLISTENER_IID \
  { 0x3d277f55, 0xab51, 0x48ea, { 0x9e, 0x86, 0xb3, 0x01, 0xd6, 0x3d, 0x1f, 0x53 } }

// What the protocol tells its session (see ovIChatSession.h).
class ovIChatProtocolListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATPROTOCOLLISTENER_IID)
  // OV_CHAT_STATUS_SENDING right after the packet went to the channel;
  // later the acknowledgement's status (success: the party took it).
  NS_IMETHOD OnMessageStatus(ovIChatMessage* aMessage, nsresult aStatus) = 0;
  // The last incoming channel closed.
  NS_IMETHOD OnProtocolClosed(ovIChatProtocol* aProtocol, nsresult aStatus) = 0;
  NS_IMETHOD OnOnlineStatus(PRBool aOnline) = 0;
  // The result becomes the packet's acknowledgement status.
  NS_IMETHOD OnMessageReceived(ovIChatMessage* aMessage) = 0;
};

#define OV_DECL_OVICHATPROTOCOLLISTENER                                       \
  NS_IMETHOD OnMessageStatus(ovIChatMessage* aMessage, nsresult aStatus) override; \
  NS_IMETHOD OnProtocolClosed(ovIChatProtocol* aProtocol, nsresult aStatus) override; \
  NS_IMETHOD OnOnlineStatus(PRBool aOnline) override;                         \
  NS_IMETHOD OnMessageReceived(ovIChatMessage* aMessage) override;

#define OV_ICHATPROTOCOL_IID \
  { 0x99b317aa, 0x17f8, 0x42c9, { 0x89, 0x81, 0x3f, 0x97, 0x51, 0x6e, 0x2f, 0x0e } }

class ovIChatProtocol : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATPROTOCOL_IID)
  // Stores both ids and resets the channel count.
  NS_IMETHOD Init(const nsACString& aOwnPeerId, const nsACString& aPartyPeerId) = 0;
  // NS_ERROR_NULL_POINTER for null; the same listener again changes nothing.
  NS_IMETHOD SetListener(ovIChatProtocolListener* aListener) = 0;
  // Listens on a channel the party opened. NS_ERROR_NOT_INITIALIZED
  // without a listener.
  NS_IMETHOD Accept(ovIPacketInputChannel* aChannel) = 0;
  // Closes the outgoing channel (nothing without one).
  NS_IMETHOD Close() = 0;
  // Reads the party's version (versions up to 0.54: a channel per
  // message) and opens the outgoing channel when there is none.
  NS_IMETHOD Connect(const nsACString& aPartyCommonName) = 0;
  // Stamps (time, party) and sends one message; NS_ERROR_NOT_INITIALIZED
  // before Connect.
  NS_IMETHOD Send(ovIChatMessage* aMessage) = 0;
  NS_IMETHOD GetPartyPeerId(nsACString& aResult) = 0;
  NS_IMETHOD SetPartyPeerId(const nsACString& aId) = 0;
};

#define OV_DECL_OVICHATPROTOCOL                                                        \
  NS_IMETHOD Init(const nsACString& aOwnPeerId, const nsACString& aPartyPeerId) override; \
  NS_IMETHOD SetListener(ovIChatProtocolListener* aListener) override;                  \
  NS_IMETHOD Accept(ovIPacketInputChannel* aChannel) override;                          \
  NS_IMETHOD Close() override;                                                          \
  NS_IMETHOD Connect(const nsACString& aPartyCommonName) override;                      \
  NS_IMETHOD Send(ovIChatMessage* aMessage) override;                                   \
  NS_IMETHOD GetPartyPeerId(nsACString& aResult) override;                              \
  NS_IMETHOD SetPartyPeerId(const nsACString& aId) override;

#endif  // OV_INCLUDE_OVICHATPROTOCOL_H_
