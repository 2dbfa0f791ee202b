// What a chat session shows in its window and when: the history listing
// when the window is shown, received and own lines, notices, warnings,
// history links, topic, title and the send button. Owned by the session
// (one per session, not a component); it keeps the display half of the
// session's state (window proxy, shown flag, counts, flags, topic).
//
// Threads: no lock of its own. Every call is made with the session lock
// held; the window is reached only through the asynchronous proxy the
// session hands in, so no call blocks. While no window proxy is set,
// every display operation does nothing and succeeds.
#ifndef OV_CHAT_SRC_OVCHATDISPLAY_H_
#define OV_CHAT_SRC_OVCHATDISPLAY_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "prtime.h"

class nsIStringBundle;
class ovIChatHistory;
class ovIChatMessage;
class ovIChatWindow;

class ovChatDisplay {
 public:
  ovChatDisplay();
  ~ovChatDisplay();
  ovChatDisplay(const ovChatDisplay&) = delete;
  ovChatDisplay& operator=(const ovChatDisplay&) = delete;

  // The session's names; the party name goes into every user-visible text.
  void SetNames(const nsACString& aPartyCommonName, const nsACString& aPartyName, const nsACString& aOwnName);
  // The session's history (null before its set-up).
  void SetHistory(ovIChatHistory* aHistory);
  // A test's bundle in place of the chat bundle of the module (null: the
  // module's).
  void SetBundle(nsIStringBundle* aBundle);

  // The window proxy the session made in OpenWindow (null drops it).
  void SetWindowProxy(ovIChatWindow* aWindow);
  ovIChatWindow* WindowProxy() const { return mWindow; }
  bool IsWindowShown() const { return mWindowShown; }

  bool IsPartyOnline() const { return mPartyOnline; }
  void SetPartyOnline(bool aOnline) { mPartyOnline = aOnline; }
  bool IsChatSupported() const { return mChatSupported; }
  PRUint32 HistoryCount() const { return mHistoryCount; }
  PRUint32 PendingCount() const { return mPendingCount; }
  PRUint32 ShownCount() const { return mShownCount; }
  // A received message or an acknowledged own one was stored.
  void AddPending() { ++mPendingCount; }

  // The window reported that it is shown; the session ran its history
  // set-up first. Lists pending and older messages, links, topic, title
  // and the relation notice.
  nsresult WindowShown();
  // The window reported that it closed: drops the proxy and resets the
  // counts (the session closes the protocol's outgoing part).
  void WindowClosed();
  nsresult LinkClicked(PRUint16 aLinkId);

  // One live message at the end; OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE the
  // first time a message of an unknown type comes.
  nsresult ShowMessage(ovIChatMessage* aMessage);
  // Notices ("notif") and warnings of the chat bundle's keys, with the
  // party name as argument.
  nsresult AddNotice(const char* aKey);
  nsresult AddWarning(const char* aKey);
  nsresult UpdateTitle();
  nsresult EnableSending(bool aEnable);
  nsresult Refresh(bool aAtEnd);
  nsresult NotifyIncoming();
  nsresult ClearInput();

  // The window's time text of aTime (microseconds since the epoch) seen at
  // aNow: the time with seconds on the same local day, else the weekday, a
  // space and the short date with the time.
  static nsresult TimeText(PRTime aTime, PRTime aNow, nsACString& aResult);
  // The warning key of a failed acknowledgement status; null for the
  // statuses that give none.
  static const char* WarningKeyFor(nsresult aStatus);

 private:
  nsresult Format(const char* aKey, const nsACString& aArgument1, const nsACString& aArgument2,
                  nsACString& aResult);
  nsresult AddLink(const char* aKey, PRUint16 aId, bool aFlag);
  nsresult SetTopic(const nsACString& aTopic);
  nsresult ComposeLine(ovIChatMessage* aMessage, nsACString& aSender, nsACString& aTime, nsACString& aBody);
  nsresult ListPending();
  nsresult ListSlice(PRUint32 aCount);
  nsresult Clear();
  nsresult RelationNotice();

  nsCOMPtr<ovIChatWindow> mWindow;
  nsCOMPtr<ovIChatHistory> mHistory;
  nsCOMPtr<nsIStringBundle> mBundle;
  nsCString mPartyCommonName;
  nsCString mPartyName;
  nsCString mOwnName;
  nsCString mTopic;
  bool mWindowShown = false;
  bool mPartyOnline = true;
  bool mChatSupported = true;
  bool mIncompatibleReported = false;
  PRUint32 mHistoryCount = 0;
  PRUint32 mPendingCount = 0;
  PRUint32 mShownCount = 0;
};

#endif  // OV_CHAT_SRC_OVCHATDISPLAY_H_
