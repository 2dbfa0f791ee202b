// What the user types becomes the HTML body of a "Chat" message: nothing
// for blank input or a lone "<br>", the window's own HTML unchanged, and
// plain text converted with its "<", ">" and "&" kept as text.
#include <gtest/gtest.h>

#include <string>

#include "chat/src/ovChatSanitizer.h"
#include "chat/src/ovChatTypedText.h"
#include "nsError.h"
// The module environment is the sanitiser test's (one per binary).

namespace {

TEST(ChatTypedText, Conversions) {
  struct Case {
    const char* typed;
    bool send;
    const char* html;
  };
  const Case cases[] = {
      {"", false, ""},
      {" \t\r\n ", false, ""},
      {"<br>", false, ""},
      {"  <br>  ", false, ""},
      {"hi", true, "hi"},
      {"a < b", true, "a &lt; b"},
      {"<b> is bold", true, "<b> is bold"},  // begins with "<": the window's HTML
      {"x <b>y</b>", true, "x &lt;b&gt;y&lt;/b&gt;"},
      {"fish & chips", true, "fish &amp; chips"},
      {"bye<br>", true, "bye"},
      {"<br>x<br>", true, "<br>x<br>"},
      {"two<br><br>", true, "two&lt;br&gt;"},
      {"*strong*", true, "<b class=\"moz-txt-star\"><span class=\"moz-txt-tag\">*</span>strong<span "
                         "class=\"moz-txt-tag\">*</span></b>"},
  };
  for (const Case& c : cases) {
    nsCString html("stale");
    bool send = !c.send;
    EXPECT_EQ(ovChatTypedText::ToHtml(nsCString(c.typed), html, &send), NS_OK) << c.typed;
    EXPECT_EQ(send, c.send) << c.typed;
    EXPECT_STREQ(html.get(), c.html) << c.typed;
  }
}

TEST(ChatTypedText, ALinkSurvivesTheReceiversSanitiser) {
  nsCString html, received;
  bool send = false;
  ASSERT_EQ(ovChatTypedText::ToHtml(nsCString("see http://example.org/?a=1&b=2 <now>"), html, &send), NS_OK);
  ASSERT_TRUE(send);
  EXPECT_NE(std::string(html.get()).find("<a "), std::string::npos) << html.get();
  EXPECT_NE(std::string(html.get()).find("&lt;now&gt;"), std::string::npos) << html.get();
  ovChatSanitizer::Sanitize(html, received);
  EXPECT_STREQ(received.get(), html.get());
}

}  // namespace
