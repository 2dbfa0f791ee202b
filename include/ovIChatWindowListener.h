// What the chat window calls on its session (the session implements it).
//
// Threads: the window calls on the main thread. SetWindow hands the
// session a reference to the shown window (null when it closed); the
// session keeps it until the next SetWindow.
#ifndef OV_INCLUDE_OVICHATWINDOWLISTENER_H_
#define OV_INCLUDE_OVICHATWINDOWLISTENER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIChatWindow;
class ovIResource;

// Link ids of the window's history links.
enum : PRUint16 { OV_CHAT_LINK_DELETE_HISTORY = 1, OV_CHAT_LINK_HIDE_HISTORY = 2, OV_CHAT_LINK_SHOW_HISTORY = 3 };

#define OV_ICHATWINDOWLISTENER_IID \
  { 0xf6054d17, 0xa726, 0x48e3, { 0x9c, 0x01, 0xe0, 0x12, 0xd9, 0x9f, 0xc0, 0x14 } }

class ovIChatWindowListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICHATWINDOWLISTENER_IID)
  NS_IMETHOD OnLinkClick(PRUint16 aLinkId) = 0;
  // No effect; NS_ERROR_NULL_POINTER for null.
  NS_IMETHOD OnResource(ovIResource* aResource) = 0;
  // The window with itself when it is shown, null when it closed.
  NS_IMETHOD SetWindow(ovIChatWindow* aWindow) = 0;
  // UTF-8 texts.
  NS_IMETHOD SetTopic(const nsACString& aTopic) = 0;
  NS_IMETHOD SendText(const nsACString& aText) = 0;
};

#define OV_DECL_OVICHATWINDOWLISTENER                       \
  NS_IMETHOD OnLinkClick(PRUint16 aLinkId) override;        \
  NS_IMETHOD OnResource(ovIResource* aResource) override;   \
  NS_IMETHOD SetWindow(ovIChatWindow* aWindow) override;    \
  NS_IMETHOD SetTopic(const nsACString& aTopic) override;   \
  NS_IMETHOD SendText(const nsACString& aText) override;

#endif  // OV_INCLUDE_OVICHATWINDOWLISTENER_H_
