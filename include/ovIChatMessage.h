// A chat message, `@ovelandi/chat/message;1` (one object per message):
// wraps one ChatEvent resource (a chat line or a topic change between the
// local user and one contact) and the listener that wants to hear its
// acknowledgement.
//
// Threads: any thread that holds the object (atomic reference count); the
// resource's own operations go to the data source's cache. The message
// owns a reference to its resource and to its listener (both may be null
// until set); it stores nothing itself, the history persists the resource.
//
// The resource: "ChatEventType" ("Chat" or "Topic"), "ChatBody" (HTML for
// "Chat", the topic for "Topic"), "OwnerId" (the writer's Peer id),
// "ParentId" (the conversation key); metadata "ChatTimestamp" (date-time,
// microseconds) and "Share" (multi-valued: the other person's Peer id).
#ifndef OV_INCLUDE_OVICHATMESSAGE_H_
#define OV_INCLUDE_OVICHATMESSAGE_H_

#include "nsISupports.h"
#include "nsString.h"
#include "prtime.h"

class ovIChatProtocolListener;
class ovIResource;
class ovIXmlDocument;

#define OV_CHATMESSAGE_CONTRACTID "@ovelandi/chat/message;1"
#define OV_CHAT_EVENT_TYPE_CHAT "Chat"
#define OV_CHAT_EVENT_TYPE_TOPIC "Topic"

#define OV_ICHATMESSAGE_IID \
  { 0xf7722f7c, 0x4617, 0x4966, { 0x86, 0x39, 0x8d, 0xf3, 0x01, 0xf0, 0xab, 0xd0 } }

class ovIChatMessage : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATMESSAGE_IID)
  // Wraps a stored resource (replacing any); NS_ERROR_NULL_POINTER for null.
  NS_IMETHOD SetResource(ovIResource* aResource) = 0;
  // A new ChatEvent: type, owner, ParentId = key(owner, party). Share and
  // ChatTimestamp stay unset (the protocol stamps them when it sends).
  NS_IMETHOD Create(const nsACString& aEventType, const nsACString& aOwnerPeerId, const nsACString& aPartyPeerId) = 0;
  // Reads the resource from its XML form; NS_ERROR_ALREADY_INITIALIZED when
  // one is wrapped already (the first stays). The document is taken as a
  // peer's: the resource is a detached object, never a stored one of the
  // same id, and is not to be stored; a caller keeps a copy it made with
  // Create.
  NS_IMETHOD FromElement(ovIXmlDocument* aDocument) = 0;
  NS_IMETHOD ToElement(ovIXmlDocument** aResult) = 0;
  NS_IMETHOD GetResource(ovIResource** aResult) = 0;
  // True when OwnerId is exactly the local user's own Peer id.
  NS_IMETHOD IsLocal(PRBool* aResult) = 0;
  NS_IMETHOD GetEventType(nsACString& aResult) = 0;
  NS_IMETHOD GetBody(nsACString& aResult) = 0;
  NS_IMETHOD SetBody(const nsACString& aBody) = 0;
  NS_IMETHOD GetOwnerId(nsACString& aResult) = 0;
  // The first Share value.
  NS_IMETHOD GetParty(nsACString& aResult) = 0;
  // Appends to Share; an empty ParentId becomes key(peer id, owner).
  NS_IMETHOD SetParty(const nsACString& aPeerId) = 0;
  NS_IMETHOD GetTimestamp(PRTime* aResult) = 0;
  NS_IMETHOD SetTimestamp(PRTime aTime) = 0;
  // NS_ERROR_INVALID_ARG for a null out pointer; the listener may be null.
  NS_IMETHOD GetListener(ovIChatProtocolListener** aResult) = 0;
  NS_IMETHOD SetListener(ovIChatProtocolListener* aListener) = 0;
};

#define OV_DECL_OVICHATMESSAGE                                                                              \
  NS_IMETHOD SetResource(ovIResource* aResource) override;                                                 \
  NS_IMETHOD Create(const nsACString& aEventType, const nsACString& aOwnerPeerId,                          \
                    const nsACString& aPartyPeerId) override;                                              \
  NS_IMETHOD FromElement(ovIXmlDocument* aDocument) override;                                              \
  NS_IMETHOD ToElement(ovIXmlDocument** aResult) override;                                                 \
  NS_IMETHOD GetResource(ovIResource** aResult) override;                                                  \
  NS_IMETHOD IsLocal(PRBool* aResult) override;                                                            \
  NS_IMETHOD GetEventType(nsACString& aResult) override;                                                   \
  NS_IMETHOD GetBody(nsACString& aResult) override;                                                        \
  NS_IMETHOD SetBody(const nsACString& aBody) override;                                                    \
  NS_IMETHOD GetOwnerId(nsACString& aResult) override;                                                     \
  NS_IMETHOD GetParty(nsACString& aResult) override;                                                       \
  NS_IMETHOD SetParty(const nsACString& aPeerId) override;                                                 \
  NS_IMETHOD GetTimestamp(PRTime* aResult) override;                                                       \
  NS_IMETHOD SetTimestamp(PRTime aTime) override;                                                          \
  NS_IMETHOD GetListener(ovIChatProtocolListener** aResult) override;                                      \
  NS_IMETHOD SetListener(ovIChatProtocolListener* aListener) override;

#endif  // OV_INCLUDE_OVICHATMESSAGE_H_
