// One chat with a contact (see ovIChatSession.h). Made by the chat
// service directly (no component row).
//
// mLock guards the display (which holds the window proxy, the flags and
// the counts), the history, the protocol, the service and the names; the
// history, the display and the window proxy are called with it held (none
// of them calls back into the session). The protocol is made, connected,
// accepted and closed with it held (it never calls the session from
// those); its Send and the chat service are called without it.
#ifndef OV_CHAT_SRC_OVCHATSESSION_H_
#define OV_CHAT_SRC_OVCHATSESSION_H_

#include "chat/src/ovChatDisplay.h"
#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsWeakReference.h"
#include "ovIChatProtocol.h"
#include "ovIChatService.h"
#include "ovIChatSession.h"
#include "ovIChatHistory.h"
#include "ovIChatWindow.h"
#include "ovITimerCallback.h"

class nsIStringBundle;

class ovChatSession final : public ovIChatSession,
                            public ovIChatProtocolListener,
                            public ovIChatWindowListener,
                            public ovITimerCallback,
                            public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATSESSION
  OV_DECL_OVICHATPROTOCOLLISTENER
  NS_IMETHOD OnLinkClick(PRUint16 aLinkId) override;
  NS_IMETHOD OnResource(ovIResource* aResource) override;
  NS_IMETHOD SetWindow(ovIChatWindow* aWindow) override;
  NS_IMETHOD SetTopic(const nsACString& aTopic) override;
  NS_IMETHOD SendText(const nsACString& aText) override;
  OV_DECL_OVITIMERCALLBACK

  ovChatSession();

  // Test views.
  PRUint32 PendingCount();
  bool PartyOnline();
  bool HasProtocol();
  // A test's string bundle for the display (before the window shows).
  void SetBundle(nsIStringBundle* aBundle);

 private:
  ~ovChatSession();

  nsresult SetUpHistory() OV_REQUIRES(mLock);
  nsresult EnsureProtocol() OV_REQUIRES(mLock);
  nsresult SendEvent(const char* aType, const nsACString& aBody);
  nsresult WindowShown(ovIChatWindow* aWindow);
  nsresult WindowClosed();

  ovMutex mLock;
  ovChatDisplay mDisplay OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIChatHistory> mHistory OV_GUARDED_BY(mLock);
  nsCString mPartyCommonName OV_GUARDED_BY(mLock);
  nsCString mPartyName OV_GUARDED_BY(mLock);
  nsCString mPartyPeerId OV_GUARDED_BY(mLock);
  nsCString mOwnName OV_GUARDED_BY(mLock);
  nsCString mOwnPeerId OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIChatService> mService OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIChatProtocol> mProtocol OV_GUARDED_BY(mLock);
  bool mHistoryReady OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_CHAT_SRC_OVCHATSESSION_H_
