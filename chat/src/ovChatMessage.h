// One chat message over a ChatEvent resource (see ovIChatMessage.h).
//
// The wrapper's own fields (resource, listener) are guarded by mLock: the
// acknowledgement takes the listener on the output channel's thread while
// the session may read the message on the main thread.
#ifndef OV_CHAT_SRC_OVCHATMESSAGE_H_
#define OV_CHAT_SRC_OVCHATMESSAGE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIChatMessage.h"
#include "ovIChatProtocol.h"

class ovChatMessage final : public ovIChatMessage {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATMESSAGE

  ovChatMessage() = default;

  // The conversation key of two Peer ids: the smaller (bytes compared
  // unsigned, a proper prefix being smaller), "$", the larger.
  static void ConversationKey(const nsACString& aFirst, const nsACString& aSecond, nsACString& aResult);

 private:
  ~ovChatMessage() = default;

  nsresult Resource(ovIResource** aResult);
  nsresult Metadata(ovIResource** aResult);

  ovMutex mLock;
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIChatProtocolListener> mListener OV_GUARDED_BY(mLock);
};

#endif  // OV_CHAT_SRC_OVCHATMESSAGE_H_
