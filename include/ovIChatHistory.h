// The kept conversation between the local user and one contact,
// `@ovelandi/chat/history;1` (one object per chat session). It stores
// nothing of its own: the messages are ChatEvent resources in the resource
// database, found by their "ParentId" (the conversation key of the two
// Peer ids) and ordered by the metadata "ChatTimestamp".
//
// Threads: no lock and no thread of its own; the session calls it on its
// thread with the session lock held (the database service serialises the
// database). Enumerators hand out owned references to ovIResource.
#ifndef OV_INCLUDE_OVICHATHISTORY_H_
#define OV_INCLUDE_OVICHATHISTORY_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIChatMessage;

#define OV_CHATHISTORY_CONTRACTID "@ovelandi/chat/history;1"

// Ordering by ChatTimestamp.
enum : PRUint16 { OV_CHAT_HISTORY_UNORDERED = 0, OV_CHAT_HISTORY_ASCENDING = 1, OV_CHAT_HISTORY_DESCENDING = 2 };

#define OV_ICHATHISTORY_IID \
  { 0x72885594, 0x88a2, 0x4998, { 0xa2, 0xb5, 0xfd, 0xb2, 0x69, 0x48, 0x96, 0x10 } }

class ovIChatHistory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATHISTORY_IID)
  // NS_ERROR_INVALID_ARG for an empty id.
  NS_IMETHOD Init(const nsACString& aMyPeerId, const nsACString& aPartyPeerId) = 0;
  // Persists the message's resource (needs no Init).
  NS_IMETHOD AddMessage(ovIChatMessage* aMessage) = 0;
  // Deletes the aCount oldest messages, and with them later ones carrying
  // the same timestamp as the last; 0 or more than stored deletes nothing.
  NS_IMETHOD RemoveMessagesUpTo(PRUint32 aCount) = 0;
  // A slice (aCount 0: no limit) of ovIResource; NS_ERROR_NOT_INITIALIZED
  // before Init.
  NS_IMETHOD GetMessages(PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetMessagesByType(const nsACString& aType, PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering,
                               nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetMessageCount(PRUint32* aResult) = 0;
};

#define OV_DECL_OVICHATHISTORY                                                                               \
  NS_IMETHOD Init(const nsACString& aMyPeerId, const nsACString& aPartyPeerId) override;                    \
  NS_IMETHOD AddMessage(ovIChatMessage* aMessage) override;                                                 \
  NS_IMETHOD RemoveMessagesUpTo(PRUint32 aCount) override;                                                  \
  NS_IMETHOD GetMessages(PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering,                               \
                         nsISimpleEnumerator** aResult) override;                                           \
  NS_IMETHOD GetMessagesByType(const nsACString& aType, PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering, \
                               nsISimpleEnumerator** aResult) override;                                     \
  NS_IMETHOD GetMessageCount(PRUint32* aResult) override;

#endif  // OV_INCLUDE_OVICHATHISTORY_H_
