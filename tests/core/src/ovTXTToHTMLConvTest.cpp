// The text-to-HTML converter: glyphs, structure phrases, links (which
// schemes, which forms, where the link ends), HTML fragments, quote levels
// and finding a URL around a position.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "StreamsTestSupport.h"
#include "core/src/ovTXTToHTMLConv.h"
#include "nsIExternalProtocolHandler.h"
#include "nsMemory.h"

namespace {

// The modes are separate bits, combined with a bitwise or; all four together make 30.
constexpr PRUint32 kURLs = 2, kGlyphs = 4, kPhrases = 8, kEscape = 16;

// Widens byte by byte, which is right for ASCII only; the texts in these tests keep to that.
std::u16string U(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }
std::string A(const std::u16string& aText) { return std::string(aText.begin(), aText.end()); }

// Returns the converted text as a narrow string. It uses EXPECT because ASSERT returns without a
// value and so cannot be used in a function that returns one.
std::string ScanTXT(const std::string& aText, PRUint32 aModes) {
  nsCOMPtr<ovITXTToHTMLConv> conv;
  EXPECT_EQ(ovTXTToHTMLConv::Create(getter_AddRefs(conv)), NS_OK);
  PRUnichar* out = nullptr;
  EXPECT_EQ(conv->ScanTXT(U(aText).c_str(), aModes, &out), NS_OK);
  std::string result = A(out);
  // The converter hands over an allocated buffer that the caller must free, after its text has
  // been copied.
  nsMemory::Free(out);
  return result;
}

std::string ScanHTML(const std::string& aText, PRUint32 aModes) {
  nsCOMPtr<ovITXTToHTMLConv> conv = new ovTXTToHTMLConv();
  PRUnichar* out = nullptr;
  EXPECT_EQ(conv->ScanHTML(U(aText).c_str(), aModes, &out), NS_OK);
  std::string result = A(out);
  nsMemory::Free(out);
  return result;
}

// The inner span keeps a space on each side of the smiley, so the markup must match to the blank.
std::string Smiley(const std::string& aClass, const std::string& aText) {
  return "<span class=\"" + aClass + "\"><span> " + aText + " </span></span>";
}

struct Case {
  const char* in;
  PRUint32 modes;
  std::string out;
};

// What surrounds a glyph decides whether it is converted. A smiley followed by a comma needs a
// space after the comma, so "hi :-), you" changes and "hi :-),you" does not. An exponent must not
// run into a letter: "x^2" is raised, "x^2a" stays. Without the escape mode, markup characters
// pass through untouched.
TEST(TXTToHTMLConv, Glyphs) {
  const Case cases[] = {
      {":-)", kGlyphs, Smiley("moz-smiley-s1", ":-)")},
      {"a:-)", kGlyphs, "a:-)"},  // right after a letter: text
      {"hi :-), you", kGlyphs, "hi " + Smiley("moz-smiley-s1", ":-)") + ", you"},
      {"hi :-),you", kGlyphs, "hi :-),you"},
      {":-d", kGlyphs, Smiley("moz-smiley-s5", ":-D")},  // case does not matter
      {" ;)", kGlyphs, " " + Smiley("moz-smiley-s3", ";)")},  // second pass at column 0
      {" :)", kGlyphs, " " + Smiley("moz-smiley-s1", ":)")},
      {"ok :-\\ no", kGlyphs, "ok " + Smiley("moz-smiley-s7", ":-\\") + " no"},
      {"x\f", kGlyphs, "x<span class='moz-txt-formfeed'></span>"},
      {"5 +/- 1", kGlyphs, "5 &plusmn; 1"},
      {"+/-1", kGlyphs, "&plusmn;1"},
      {"x^2 and e^-1.5", kGlyphs, "x<sup class=\"moz-txt-sup\">2</sup> and e<sup class=\"moz-txt-sup\">-1.5</sup>"},
      {"x^2a", kGlyphs, "x^2a"},
      {"<3 & >", kGlyphs, "<3 & >"},
      {"<3 & >", kGlyphs | kEscape, "&lt;3 &amp; &gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanTXT(c.in, c.modes), c.out) << c.in;
}

TEST(TXTToHTMLConv, StructurePhrases) {
  // The marker stays visible inside its own tag span, so a converted phrase still shows its stars.
  const std::string bOpen = "<b class=\"moz-txt-star\"><span class=\"moz-txt-tag\">*</span>";
  const std::string bClose = "<span class=\"moz-txt-tag\">*</span></b>";
  // In "*a *a *a" each star follows a space or the start and precedes a letter, so none can close
  // and the text stays as it was. In the nested case the final closing tag has no star span, since
  // no star closed that phrase. Line breaks are also turned into markup in this mode.
  const Case cases[] = {
      {"*bold* text", kPhrases, bOpen + "bold" + bClose + " text"},
      {"a *b* c", kPhrases, "a " + bOpen + "b" + bClose + " c"},
      {"lone * star", kPhrases, "lone * star"},
      {"*open only", kPhrases, "*open only"},
      {"_u_", kPhrases,
       "<span class=\"moz-txt-underscore\"><span class=\"moz-txt-tag\">_</span>u<span "
       "class=\"moz-txt-tag\">_</span></span>"},
      {"a\nb", kPhrases, "a<br/>b"},
      {"*a *a *a", kPhrases, "*a *a *a"},
      // Phrases nest: an outer one cannot close over an inner one, and one
      // left open is closed at the end.
      {"*a /b* c/", kPhrases,
       bOpen + "a <i class=\"moz-txt-slash\"><span class=\"moz-txt-tag\">/</span>b* c<span "
               "class=\"moz-txt-tag\">/</span></i></b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanTXT(c.in, c.modes), c.out) << c.in;
}

std::string Link(const std::string& aForm, const std::string& aHref, const std::string& aText) {
  return "<a class=\"moz-txt-link-" + aForm + "\" href=\"" + aHref + "\">" + aText + "</a>";
}

// The form depends on how the link is written. Bare hosts and mail addresses are abbreviated and
// gain a scheme, full addresses are freetext, and delimited ones take their brackets or quotes
// into the shown text but not into the address. In the URL: form a blank is dropped from the
// address yet still shown, so "exa mple.org" leads to "example.org". A final full stop stays
// outside the link.
TEST(TXTToHTMLConv, Links) {
  const Case cases[] = {
      {"see www.example.org.", kURLs, "see " + Link("abbreviated", "http://www.example.org", "www.example.org") + "."},
      {"ftp.example.org", kURLs, Link("abbreviated", "ftp://ftp.example.org", "ftp.example.org")},
      {"mail jo@example.org now", kURLs,
       "mail " + Link("abbreviated", "mailto:jo@example.org", "jo@example.org") + " now"},
      {"jo@localhost", kURLs, "jo@localhost"},
      {"go http://example.org/a?b=1&c=2 now", kURLs | kEscape,
       "go " + Link("freetext", "http://example.org/a?b=1&amp;c=2", "http://example.org/a?b=1&amp;c=2") + " now"},
      {"<URL:http://exa mple.org/>", kURLs | kEscape,
       Link("rfc1738", "http://example.org/", "&lt;URL:http://exa mple.org/&gt;")},
      {"\"https://example.org\"", kURLs, Link("rfc2396E", "https://example.org", "\"https://example.org\"")},
      {"<mailto:jo@example.org>", kURLs | kEscape, Link("rfc2396E", "mailto:jo@example.org", "&lt;mailto:jo@example.org&gt;")},
      // Only the web and mail schemes, whatever handlers exist.
      {"javascript:alert(1)", kURLs, "javascript:alert(1)"},
      {"file:///etc/passwd", kURLs, "file:///etc/passwd"},
      {"data:text/html,x", kURLs, "data:text/html,x"},
      {"a.b.c", kURLs, "a.b.c"},
      // No link inside an open phrase.
      {"*see www.example.org*", kURLs | kPhrases,
       "<b class=\"moz-txt-star\"><span class=\"moz-txt-tag\">*</span>see www.example.org<span "
       "class=\"moz-txt-tag\">*</span></b>"},
      // Nor one reaching back over a phrase that closed inside it.
      {"/a http://x.org/@b.c", kURLs | kPhrases,
       "<i class=\"moz-txt-slash\"><span class=\"moz-txt-tag\">/</span>a http://x.org<span "
       "class=\"moz-txt-tag\">/</span></i>@b.c"},
      // A smiley before the link keeps its markup.
      {":-) www.x.org", kURLs | kGlyphs,
       Smiley("moz-smiley-s1", ":-)") + " " + Link("abbreviated", "http://www.x.org", "www.x.org")},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanTXT(c.in, c.modes), c.out) << c.in;
}

// ScanTXT creates a new converter on each call, yet the setting takes effect, so it lives outside
// the converter. Ending with ftp switched on matters: the ftp row of the Links test would fail
// after this one otherwise.
TEST(TXTToHTMLConv, LinksFollowTheHostsTableOfOutsideApplications) {
  NS_SetExternalAppForScheme(NS_LITERAL_CSTRING("ftp"), PR_FALSE);
  EXPECT_EQ(ScanTXT("ftp.example.org", kURLs), "ftp.example.org");
  NS_SetExternalAppForScheme(NS_LITERAL_CSTRING("ftp"), PR_TRUE);
  EXPECT_EQ(ScanTXT("ftp.example.org", kURLs), Link("abbreviated", "ftp://ftp.example.org", "ftp.example.org"));
}

// Tags and comments are copied as they are and only the text between them is scanned. Text inside
// an existing anchor is not linked again, which would nest anchors: of the two hosts in the first
// case only the one after the closing tag changes. Unclosed elements pass through without being
// completed.
TEST(TXTToHTMLConv, HTMLFragments) {
  const Case cases[] = {
      {"x <a href=\"http://a.org\">www.a.org</a> www.b.org", kURLs,
       "x <a href=\"http://a.org\">www.a.org</a> " + Link("abbreviated", "http://www.b.org", "www.b.org")},
      {"<!-- www.c.org --><b>:-)</b>", kURLs | kGlyphs, "<!-- www.c.org --><b>" + Smiley("moz-smiley-s1", ":-)") + "</b>"},
      // Escaped text stays escaped, with or without escaping asked for.
      {"&lt;script&gt;alert(1)&lt;/script&gt;", kURLs, "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"&lt;script&gt;", kURLs | kEscape, "&lt;script&gt;"},
      {"a &amp; b &nbsp;", 0, "a &amp; b &nbsp;"},
      {"<i>unclosed", 0, "<i>unclosed"},
      {"<a href=x>no end", 0, "<a href=x>no end"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanHTML(c.in, c.modes), c.out) << c.in;
}

// An entity of HTML input is one character for finding a link and stays
// one entity in the address and the shown text: never escaped again, never
// cut by the end of a link.
TEST(TXTToHTMLConv, EntitiesStayOneEntityInLinks) {
  struct EntityCase {
    const char* in;
    bool html;  // ScanHTML, else ScanTXT
    PRUint32 modes;
    std::string out;
  };
  // The same entity can end one form of link and belong to another. The apostrophe entity ends a
  // freetext link but stays inside a URL: form, where the closing bracket marks the end. A
  // non-breaking space in that form is dropped from the address like a plain blank. In the last
  // case "&b" and "&#;" are no entities, so their ampersands are escaped, and the final semicolon
  // falls outside the link.
  const EntityCase cases[] = {
      {"&lt;URL:http://x.org/it&#39;s&gt;", true, kURLs,
       Link("rfc1738", "http://x.org/it&#39;s", "&lt;URL:http://x.org/it&#39;s&gt;")},
      {"&lt;URL:http://x.org/a&nbsp;b&gt;", true, kURLs,
       Link("rfc1738", "http://x.org/ab", "&lt;URL:http://x.org/a&nbsp;b&gt;")},
      {"&quot;http://x.org/a&quot; said", true, kURLs,
       Link("rfc2396E", "http://x.org/a", "&quot;http://x.org/a&quot;") + " said"},
      {"see http://x.org/?q=&quot;hi&quot;", true, kURLs,
       "see " + Link("freetext", "http://x.org/?q=", "http://x.org/?q=") + "&quot;hi&quot;"},
      {"http://x.org/it&#39;s", true, kURLs | kEscape,
       Link("freetext", "http://x.org/it", "http://x.org/it") + "&#39;s"},
      {"www.x.org&nbsp;next", true, kURLs, Link("abbreviated", "http://www.x.org", "www.x.org") + "&nbsp;next"},
      {"http://x.org/caf&eacute;", true, kURLs,
       Link("freetext", "http://x.org/caf&eacute;", "http://x.org/caf&eacute;")},
      {"http://x.org/?a=1&amp;b=2 &#x41;", true, kURLs,
       Link("freetext", "http://x.org/?a=1&amp;b=2", "http://x.org/?a=1&amp;b=2") + " &#x41;"},
      // Text that is not escaped is HTML already.
      {"http://x.org/?a=1&amp;b=2", false, kURLs,
       Link("freetext", "http://x.org/?a=1&amp;b=2", "http://x.org/?a=1&amp;b=2")},
      {"&quot;http://x.org/a&quot;", false, kURLs, Link("rfc2396E", "http://x.org/a", "&quot;http://x.org/a&quot;")},
      // Escaped text is plain: its ampersands are characters.
      {"http://x.org/?a=1&amp;b=2", false, kURLs | kEscape,
       Link("freetext", "http://x.org/?a=1&amp;amp;b=2", "http://x.org/?a=1&amp;amp;b=2")},
      {"a &nbsp;&#39; b", false, kEscape, "a &amp;nbsp;&amp;#39; b"},
      // Not complete, not an entity.
      {"http://x.org/a&b=c&#;", true, kURLs,
       Link("freetext", "http://x.org/a&amp;b=c&amp;#", "http://x.org/a&amp;b=c&amp;#") + ";"},
  };
  // The same input may expect different output on each path: "&amp;" stays one entity in HTML but
  // becomes "&amp;amp;" in plain text that is being escaped.
  for (const EntityCase& c : cases) EXPECT_EQ(c.html ? ScanHTML(c.in, c.modes) : ScanTXT(c.in, c.modes), c.out) << c.in;
}

// The level counts the leading quote marks and the start is the index where the text after them
// begins: "> > word" has two marks and its text at index 4. A mark directly before "From", in
// either case, belongs to the text, so "> >From me" gives level 1 and start 2.
TEST(TXTToHTMLConv, CiteLevels) {
  struct CiteCase {
    const char* line;
    PRUint32 level, start;
  } cases[] = {
      {"> > word", 2, 4}, {">>x", 2, 2}, {">From me", 0, 0}, {">fROM me", 0, 0}, {"> >From me", 1, 2},
      {"plain", 0, 0},    {"", 0, 0},
  };
  nsCOMPtr<ovITXTToHTMLConv> conv = new ovTXTToHTMLConv();
  for (const CiteCase& c : cases) {
    // A level of 99 makes sure that the 0 expected for unquoted lines was really written.
    PRUint32 start = 0, level = 99;
    // The call takes the start before the level, the reverse of the table's columns; both have the
    // same type, so a swap would compile.
    ASSERT_EQ(conv->CiteLevelTXT(U(c.line).c_str(), &start, &level), NS_OK);
    EXPECT_EQ(level, c.level) << c.line;
    EXPECT_EQ(start, c.start) << c.line;
  }
  PRUint32 start = 0;
  EXPECT_EQ(conv->CiteLevelTXT(nullptr, &start, &start), NS_ERROR_NULL_POINTER);
}

TEST(TXTToHTMLConv, FindsTheURLAroundAPosition) {
  nsCOMPtr<ovITXTToHTMLConv> conv = new ovTXTToHTMLConv();
  std::u16string text = U("see www.example.org now");
  struct FindCase {
    // Both results are distances from the position, not indices. The link covers indices 4 to 18,
    // so position 8 gives 8 - 4 = 4 back to its first character and 18 - 8 = 10 on to its last.
    // Positions 1 and 21 lie outside it and give -1 twice, still with NS_OK.
    PRInt32 position, start, end;
  } cases[] = {{8, 4, 10}, {4, 0, 14}, {18, 14, 0}, {1, -1, -1}, {21, -1, -1}};
  for (const FindCase& c : cases) {
    // Starting from 0, a valid distance, shows that -1 is actively written when no link is found.
    PRInt32 start = 0, end = 0;
    ASSERT_EQ(conv->FindURLInPlaintext(text.c_str(), PRInt32(text.size()), c.position, &start, &end), NS_OK);
    EXPECT_EQ(start, c.start) << c.position;
    EXPECT_EQ(end, c.end) << c.position;
  }
  PRInt32 start = 0, end = 0;
  std::u16string none = U("no link here");
  ASSERT_EQ(conv->FindURLInPlaintext(none.c_str(), PRInt32(none.size()), 3, &start, &end), NS_OK);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
}

TEST(TXTToHTMLConv, RefusesMissingArguments) {
  nsCOMPtr<ovITXTToHTMLConv> conv = new ovTXTToHTMLConv();
  PRUnichar* out = nullptr;
  EXPECT_EQ(conv->ScanTXT(nullptr, 0, &out), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(conv->ScanHTML(nullptr, 0, &out), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(ovTXTToHTMLConv::Create(nullptr), NS_ERROR_NULL_POINTER);
  // Empty text is valid input, unlike a null pointer: with all modes on it gives an empty result
  // and no error.
  EXPECT_EQ(ScanTXT("", 30), "");
  // The stream conversion methods answer "not implemented" even when given null arguments.
  EXPECT_EQ(conv->Convert(nullptr, "a", "b", nullptr, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(conv->AsyncConvertData("a", "b", nullptr, nullptr), NS_ERROR_NOT_IMPLEMENTED);
}

}  // namespace

namespace {

// Repeated triggers cost a constant each: a quadratic scan of these texts
// takes minutes, a linear one a few times the escape-only pass.
TEST(TXTToHTMLConv, ScanTimeGrowsLinearly) {
  // Each unit repeats characters that can start a link or phrase check, so the scanner is
  // triggered throughout. At 256 KiB, "a." occurs 131072 times; a scan of the whole text for each
  // one would take billions of steps.
  for (const char* unit : {"a.", "*a ", "a:", "a@", "_a/|"}) {
    std::string text;
    while (text.size() < (256u << 10)) text += unit;
    std::u16string in = U(text);
    nsCOMPtr<ovITXTToHTMLConv> conv = new ovTXTToHTMLConv();
    // Only the scan and the freeing of its result are timed, as the input is widened once
    // beforehand. The steady clock is not moved by changes to the system time.
    auto time = [&](PRUint32 aModes) {
      auto start = std::chrono::steady_clock::now();
      PRUnichar* out = nullptr;
      EXPECT_EQ(conv->ScanTXT(in.c_str(), aModes, &out), NS_OK);
      nsMemory::Free(out);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The baseline runs on the same text and machine, so the limit scales with the speed of both.
    double escapeOnly = time(kEscape);
    double all = time(kURLs | kGlyphs | kPhrases | kEscape);
    // A baseline of 2 ms allows 60 * 0.002 + 0.05 = 0.17 seconds. The fixed part absorbs timer
    // noise when the baseline is tiny.
    EXPECT_LT(all, 60 * escapeOnly + 0.05) << unit;
  }
}

}  // namespace
