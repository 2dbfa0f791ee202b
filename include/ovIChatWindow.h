// The chat window of the user interface, `@ovelandi/chat/window;1` (the
// console front end implements it), one per chat session.
//
// Threads: the session calls it only through an asynchronous proxy, so the
// window receives every call later, in order, on the main thread, and a
// call never blocks the session. Texts are UTF-8. Only AddChatLine's body
// is HTML (a peer's already sanitised); sender names, time texts, notices,
// link texts, the topic and the title are plain text, which may hold a
// peer's words (a topic, a name) and are never to be read as markup.
// aAtEnd: true for a live line at the end of the conversation, false for
// an older line of the history listing. Open hands the window a
// reference to its listener, which it keeps until it closes.
#ifndef OV_INCLUDE_OVICHATWINDOW_H_
#define OV_INCLUDE_OVICHATWINDOW_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIChatWindowListener.h"

#define OV_CHATWINDOW_CONTRACTID "@ovelandi/chat/window;1"
// Kinds of AddNotice.
#define OV_CHAT_NOTICE_NOTIFICATION "notif"
#define OV_CHAT_NOTICE_WARNING "warning"
#define OV_CHAT_NOTICE_TOPIC "topicset"

#define OV_ICHATWINDOW_IID \
  { 0xa2fb9bf4, 0xa459, 0x4853, { 0xbd, 0x63, 0xa1, 0x7b, 0xca, 0x1d, 0xa0, 0x25 } }

class ovIChatWindow : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATWINDOW_IID)
  NS_IMETHOD Close() = 0;
  NS_IMETHOD Open(const nsACString& aPartyCommonName, const nsACString& aPartyName,
                  ovIChatWindowListener* aListener) = 0;
  NS_IMETHOD AddLink(const nsACString& aText, PRUint16 aLinkId, PRBool aAtEnd) = 0;
  NS_IMETHOD AddChatLine(const nsACString& aSender, const nsACString& aTime, const nsACString& aBody,
                         PRBool aAtEnd) = 0;
  // aKind: "notif", "warning" or "topicset".
  NS_IMETHOD AddNotice(const nsACString& aKind, const nsACString& aTime, const nsACString& aText, PRBool aAtEnd) = 0;
  NS_IMETHOD RemoveLink(PRUint16 aLinkId) = 0;
  NS_IMETHOD HideHistory(PRUint16 aLinkId) = 0;
  NS_IMETHOD SetLinkEnabled(PRUint16 aLinkId, PRBool aEnabled) = 0;
  // After every change: true after lines at the end, false after older ones.
  NS_IMETHOD Refresh(PRBool aAtEnd) = 0;
  NS_IMETHOD Clear() = 0;
  NS_IMETHOD ClearInput() = 0;
  NS_IMETHOD EnableSendButton(PRBool aEnable) = 0;
  NS_IMETHOD EnableTopicChange(PRBool aEnable) = 0;
  NS_IMETHOD NotifyIncoming() = 0;
  // Kept for its place in the table; the session never calls it.
  NS_IMETHOD Unused15() = 0;
  NS_IMETHOD SetTopic(const nsACString& aTopic) = 0;
  NS_IMETHOD SetTitle(const nsACString& aTitle) = 0;
};

#define OV_DECL_OVICHATWINDOW                                                                           \
  NS_IMETHOD Close() override;                                                                         \
  NS_IMETHOD Open(const nsACString& aPartyCommonName, const nsACString& aPartyName,                    \
                  ovIChatWindowListener* aListener) override;                                          \
  NS_IMETHOD AddLink(const nsACString& aText, PRUint16 aLinkId, PRBool aAtEnd) override;               \
  NS_IMETHOD AddChatLine(const nsACString& aSender, const nsACString& aTime, const nsACString& aBody,  \
                         PRBool aAtEnd) override;                                                      \
  NS_IMETHOD AddNotice(const nsACString& aKind, const nsACString& aTime, const nsACString& aText,       \
                       PRBool aAtEnd) override;                                                        \
  NS_IMETHOD RemoveLink(PRUint16 aLinkId) override;                                                    \
  NS_IMETHOD HideHistory(PRUint16 aLinkId) override;                                                   \
  NS_IMETHOD SetLinkEnabled(PRUint16 aLinkId, PRBool aEnabled) override;                               \
  NS_IMETHOD Refresh(PRBool aAtEnd) override;                                                          \
  NS_IMETHOD Clear() override;                                                                         \
  NS_IMETHOD ClearInput() override;                                                                    \
  NS_IMETHOD EnableSendButton(PRBool aEnable) override;                                                \
  NS_IMETHOD EnableTopicChange(PRBool aEnable) override;                                               \
  NS_IMETHOD NotifyIncoming() override;                                                                \
  NS_IMETHOD Unused15() override;                                                                      \
  NS_IMETHOD SetTopic(const nsACString& aTopic) override;                                              \
  NS_IMETHOD SetTitle(const nsACString& aTitle) override;

#endif  // OV_INCLUDE_OVICHATWINDOW_H_
