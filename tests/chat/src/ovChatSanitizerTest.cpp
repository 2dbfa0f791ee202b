// Received chat bodies: the converter's own markup survives unchanged,
// everything else a peer may write (scripts, remote images, forms,
// handlers, other schemes, command links, stray "<" and "&") is escaped or
// dropped, and nothing stays open for the next line.
#include <gtest/gtest.h>

#include <string>

#include "chat/src/ovChatSanitizer.h"
#include "mozITXTToHTMLConv.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovITXTToHTMLConv.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// The input ends at its first NUL because it passes through c_str(). The result is copied into a
// std::string before the local buffer goes away.
std::string Clean(const std::string& aHtml) {
  nsCString out;
  ovChatSanitizer::Sanitize(nsCString(aHtml.c_str()), out);
  return out.get();
}

TEST(ChatSanitizer, HostileMarkupIsEscapedOrDropped) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Markup survives only in an accepted form: plain <b> stays, <b onclick=...> becomes text. A
  // command link loses both its tags and keeps its words. An end tag must match the innermost open
  // element: in "<b><i>x</b></i>" the </b> meets an open <i> and is escaped, </i> closes, and the
  // missing </b> is added at the end.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<img src=\"http://evil.example/x.png\">", "&lt;img src=&quot;http://evil.example/x.png&quot;&gt;"},
      {"<form action='http://x'><input></form>",
       "&lt;form action='http://x'&gt;&lt;input&gt;&lt;/form&gt;"},
      {"<b onclick=\"x()\">hi</b>", "&lt;b onclick=&quot;x()&quot;&gt;hi&lt;/b&gt;"},
      {"<span class=\"evil\">x</span>", "&lt;span class=&quot;evil&quot;&gt;x&lt;/span&gt;"},
      {"<span style=\"position:fixed\">x</span>", "&lt;span style=&quot;position:fixed&quot;&gt;x&lt;/span&gt;"},
      {"<a href=\"javascript:alert(1)\">x</a>", "&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;"},
      {"<a href=\"ovelandichat:abc/1\">delete</a> rest", "delete rest"},
      {"<a class=\"moz-txt-link-freetext\" href=\"OVELANDICHAT:x/3\">y</a>", "y"},
      {"<a href=\"http://a.example/\"><a href=\"http://b.example/\">x</a></a>",
       "<a href=\"http://a.example/\">&lt;a href=&quot;http://b.example/&quot;&gt;x</a>&lt;/a&gt;"},
      {"<b>left open", "<b>left open</b>"},
      {"</b>closing nothing", "&lt;/b&gt;closing nothing"},
      {"<b><i>x</b></i>", "<b><i>x&lt;/b&gt;</i></b>"},
      {"a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"},
      {"&amp; &#60; &#x3C; &lt; &bogus", "&amp; &#60; &#x3C; &lt; &amp;bogus"},
      {"<!-- hidden -->", "&lt;!-- hidden --&gt;"},
      {"<br><br/><br class=\"moz-x\">", "<br><br>&lt;br class=&quot;moz-x&quot;&gt;"},
      {"<b", "&lt;b"},
      {"<a href=\"http://x\" href=\"http://y\">z</a>", "&lt;a href=&quot;http://x&quot; href=&quot;http://y&quot;&gt;z&lt;/a&gt;"},
      {"<a href=http://x>z</a>", "&lt;a href=http://x&gt;z&lt;/a&gt;"},
      {"<SCRIPT>x</SCRIPT>", "&lt;SCRIPT&gt;x&lt;/SCRIPT&gt;"},
      {"<B>bold</B>", "<b>bold</b>"},
      {"<a href=\"mailto:bob@example.org\" class=\"moz-txt-link-abbreviated\">bob</a>",
       "<a href=\"mailto:bob@example.org\" class=\"moz-txt-link-abbreviated\">bob</a>"},
      {"<a href=\"https://x.example/?a=1&b=2\">q</a>", "<a href=\"https://x.example/?a=1&amp;b=2\">q</a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.out) << c.in;
}

TEST(ChatSanitizer, LongTagsAndRunsOfOpenQuotesAreText) {
  // The address has 3019 characters. Its tag has the same shape as the short links that survive,
  // so length alone turns it into text.
  const std::string longUrl = "http://example.org/" + std::string(3000, 'x');
  EXPECT_EQ(Clean("<a href=\"" + longUrl + "\">x</a>"),
            "&lt;a href=&quot;" + longUrl + "&quot;&gt;x&lt;/a&gt;");
  std::string open, escaped;
  // Each round adds six characters with an unpaired quote, 120,000 in all, and the only ">" comes
  // at the very end. Searching from every "<" to the end would visit about 1.2 billion characters.
  for (int i = 0; i < 20000; ++i) {
    open += "<a b=\"";
    escaped += "&lt;a b=&quot;";
  }
  EXPECT_EQ(Clean(open + "\">"), escaped + "&quot;&gt;");
}

TEST(ChatSanitizer, TheConvertersOwnMarkupSurvives) {
  nsCOMPtr<mozITXTToHTMLConv> converter = do_CreateInstance(OV_TXTTOHTMLCONV_CONTRACTID);
  ASSERT_TRUE(converter);
  // The last text has the command scheme's name inside a path, where it must not be mistaken for
  // the address's own scheme.
  const char16_t* texts[] = {
      u"see http://www.example.org/a?b=1&c=2 now",
      u"mail bob@example.org or ftp.example.org",
      u"*bold* /italic/ _under_ |code| :-) ;-)",
      u"x^2 and a\nb",
      u"a < b & c > d",
      u"www.example.com/ovelandichat:x/1",
  };
  for (const char16_t* text : texts) {
    PRUnichar* html = nullptr;
    ASSERT_EQ(converter->ScanTXT(text, 14 | 16, &html), NS_OK);
    // The UTF-8 copy is made first because the converter's buffer belongs to the caller and is
    // freed on the next line.
    const std::string converted = NS_ConvertUTF16toUTF8(html).get();
    nsMemory::Free(html);
    std::string expected = converted;
    // The converter writes "<br/>", the sanitiser the same element as "<br>".
    for (size_t at; (at = expected.find("<br/>")) != std::string::npos;) expected.replace(at, 5, "<br>");
    // The pattern is 24 characters long. The replacement has double quotes, so it no longer
    // matches the search and the loop ends.
    for (size_t at; (at = expected.find("class='moz-txt-formfeed'")) != std::string::npos;)
      expected.replace(at, 24, "class=\"moz-txt-formfeed\"");
    EXPECT_EQ(Clean(converted), expected) << converted;
    // Escapes written by the first pass must be recognised by the second: "&lt;" stays as it is
    // and does not become "&amp;lt;".
    EXPECT_EQ(Clean(Clean(converted)), Clean(converted)) << "sanitising twice changes nothing";
  }
}

}  // namespace
