// Turns the text the user typed into the HTML body of a "Chat" message.
// Text that begins with "<" is the window's HTML and is kept; other text
// loses one trailing "<br>" and is converted with the text-to-HTML
// converter with links, glyphs, structure phrases and escaping (14 | 16),
// so "<", ">" and "&" typed by the user stay text at the other end.
// Main thread (the converter's).
#ifndef OV_CHAT_SRC_OVCHATTYPEDTEXT_H_
#define OV_CHAT_SRC_OVCHATTYPEDTEXT_H_

#include "nsString.h"

class ovChatTypedText {
 public:
  // aSend false (with success): nothing to send (only white space, or
  // only "<br>").
  static nsresult ToHtml(const nsACString& aTyped, nsACString& aHtml, bool* aSend);
};

#endif  // OV_CHAT_SRC_OVCHATTYPEDTEXT_H_
