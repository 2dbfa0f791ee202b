// Cleans the HTML body of a "Chat" line that came from a peer before it is
// shown or stored: only the markup the text-to-HTML converter writes
// survives (a with an http, https, ftp or mailto href; b, i, span, code,
// sup with "moz-" classes; br; character references). Every other tag,
// attribute or stray "<", ">", "&" is escaped as text; "ovelandichat:"
// links lose their anchor (the link text stays, as text).
// Any thread; no state.
#ifndef OV_CHAT_SRC_OVCHATSANITIZER_H_
#define OV_CHAT_SRC_OVCHATSANITIZER_H_

#include "nsString.h"

class ovChatSanitizer {
 public:
  static void Sanitize(const nsACString& aHtml, nsACString& aResult);
};

#endif  // OV_CHAT_SRC_OVCHATSANITIZER_H_
