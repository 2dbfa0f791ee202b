// The chat service (see ovIChatService.h).
//
// Locks: mCreateLock makes getting or creating a contact's session one
// step (held while the new session initialises, which never calls back
// into the service's table); mLock guards the table, the context and the
// own Peer and is never held while anything else is called.
#ifndef OV_CHAT_SRC_OVCHATSERVICE_H_
#define OV_CHAT_SRC_OVCHATSERVICE_H_

#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovIChatService.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"
#include "ovIPresenceService.h"

class ovIChatSession;
class ovIResource;

class ovChatService final : public ovIChatService,
                            public ovINetworkService,
                            public ovIPacketChannelAcceptor,
                            public ovIPresenceListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATSERVICE
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override;
  OV_DECL_OVIPRESENCELISTENER

  ovChatService();

  // The live session of a contact, null when none (tests).
  already_AddRefed<ovIChatSession> FindSession(const nsACString& aCommonName);
  // Entries of the table, live or not (tests).
  size_t TableSize();

 private:
  ~ovChatService();

  nsresult GetContext(ovINetworkContext** aResult);
  nsresult GetMyPeer(ovIResource** aResult);
  nsresult GetOrCreateSession(ovIResource* aBuddy, const nsACString& aCommonName, ovIPacketInputChannel* aChannel);

  ovMutex mCreateLock OV_ACQUIRED_BEFORE(mLock);
  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  bool mTableReady OV_GUARDED_BY(mLock) = false;
  std::unordered_map<std::string, nsCOMPtr<nsIWeakReference>> mSessions OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mMyPeer OV_GUARDED_BY(mLock);
};

#endif  // OV_CHAT_SRC_OVCHATSERVICE_H_
