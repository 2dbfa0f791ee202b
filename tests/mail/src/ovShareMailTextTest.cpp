// The share mail's text forms: the HTML text rule (escapes, the 80 and 34
// character limits, line breaks that never split a character), sizes, link
// names, the entities' exact declarations, and pages made of hostile texts
// that still parse and read back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ShareMailPageCheck.h"
#include "mail/src/ovShareMailText.h"
#include "nsXPCOM.h"

using namespace ovShareMailText;

namespace {

// aCount counts copies, not bytes, so the cases below can state lengths in characters:
// Repeat("\xC3\xA9", 18) is 18 characters in 36 bytes. A count of 0 gives an empty string.
std::string Repeat(const std::string& aText, size_t aCount) {
  std::string out;
  for (size_t i = 0; i < aCount; ++i) out += aText;
  return out;
}

TEST(ShareMailText, HtmlTextRule) {
  const std::string ninety = Repeat("abcdefghij", 9);
  // 77 characters, "..." as references, breaks after 18, 36, 54 and 72.
  std::string cut;
  // The three dots count towards the limit: 77 + 3 = 80. The same sum holds for the limit of 34
  // below, where 36 letters keep 18 + 13 = 31 and the dots fill the rest.
  const std::string kept = ninety.substr(0, 77) + "...";
  // Breaks are placed by position in the unescaped text, so a reference such as &#46; counts as
  // one character although it takes five. The last break follows character 72; the remaining 8
  // characters do not fill another line.
  for (size_t i = 0; i < kept.size(); ++i) {
    cut += kept[i] == '.' ? std::string("&#46;") : std::string(1, kept[i]);
    if ((i + 1) % 18 == 0) cut += "<br/>";
  }
  const struct {
    std::string text;
    // 0 turns off both the cut and the line breaks. With a limit, a break follows each full run of
    // 18 characters, even when the text ends there: 18 letters end in a break, 17 have none.
    uint32_t limit;
    std::string expected;
  } cases[] = {
      {"Holiday 2024", 0, "Holiday 2024"},
      {"Tom & Jerry", 0, "Tom &amp; Jerry"},
      {"<b>bold</b>", 0, "&lt;b&gt;bold&lt;&#47;b&gt;"},
      {"it's \"quoted\"", 0, "it&apos;s &quot;quoted&quot;"},
      {"100% ;-)", 0, "100&#37; &#59;&#45;&#41;"},
      {"tab\tand\r\nlines", 0, "tab\tand\r\nlines"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", 0, "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"},
      {ninety, 80, cut},
      {ninety, 0, ninety},  // no limit: one line, however long
      {Repeat("a", 17), 34, Repeat("a", 17)},
      {Repeat("a", 18), 34, Repeat("a", 18) + "<br/>"},
      {Repeat("a", 19), 34, Repeat("a", 18) + "<br/>a"},
      {Repeat("a", 36), 34, Repeat("a", 18) + "<br/>" + Repeat("a", 13) + "&#46;&#46;&#46;"},
      // Characters, not bytes, are counted and never split.
      {Repeat("\xC3\xA9", 18), 34, Repeat("\xC3\xA9", 18) + "<br/>"},
      {Repeat("\xE6\x97\xA5", 17), 34, Repeat("\xE6\x97\xA5", 17)},
      {Repeat("\xF0\x9F\x98\x80", 20), 34, Repeat("\xF0\x9F\x98\x80", 18) + "<br/>" + Repeat("\xF0\x9F\x98\x80", 2)},
      {"", 80, ""},
      // Characters XML does not allow would make the whole page unreadable.
      {"a\xEF\xBF\xBE\xEF\xBF\xBF" "b\xEF\xBF\xBD", 0, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
  };
  // The limit is printed too, because the ninety letters appear once with 80 and once with 0.
  for (const auto& c : cases) EXPECT_EQ(HtmlText(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(ShareMailText, Sizes) {
  const struct {
    // The unit follows from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds up to 1024.0.
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {uint64_t(5) << 30, "5120.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
  // There is no larger unit; the text stays within 15 characters.
  EXPECT_LE(SizeText(UINT64_MAX).size(), 15u);
}

TEST(ShareMailText, ShownLinkNames) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"http://www.example.org/a", "example.org/a"},
      {"https://www.example.org/", "example.org/"},
      {"www.example.org", "example.org"},
      {"http://example.org", "example.org"},
      {"ftp://www.example.org", "ftp://www.example.org"},
      {"example.org/www.x", "example.org/www.x"},
      {"http://https://x", "x"},  // each prefix once, in this order
  };
  for (const auto& c : cases) EXPECT_EQ(ShownLinkName(c.name), c.shown) << c.name;
}

TEST(ShareMailText, Declarations) {
  const struct {
    Entity entity;
    // Becomes the digit after "thumb" in the entities that have one. The others ignore it:
    // kGetfilesUrl with 3 has no number in its name.
    int place;
    // Goes between the quotes as it is, so markup and entity references survive. Text that needs
    // escaping has to be escaped before the call.
    const char* value;
    // Compared whole, including the blanks that pad the name and the final newline.
    const char* line;
  } cases[] = {
      {Entity::kMessage, 0, "hi", "<!ENTITY ov.mail.share.message           \"hi\">\n"},
      {Entity::kInvitationAlign, 0, "top", "<!ENTITY ov.mail.share.invitation.align  \"top\">\n"},
      {Entity::kTitle, 0, "t", "<!ENTITY ov.mail.share.title             \"t\">\n"},
      {Entity::kPictureDummy, 3, "", "<!ENTITY ov.mail.share.thumb3.picture   \"\">\n"},
      {Entity::kSize, 4, "1.0 KB", "<!ENTITY ov.mail.share.thumb4.size      \"1.0 KB\">\n"},
      {Entity::kLinebreak, 1, "<br/>", "<!ENTITY ov.mail.share.thumb1.linebreak \"<br/>\">\n"},
      {Entity::kLinkHref, 2, "x", "<!ENTITY ov.mail.share.thumb2.link.href   \"x\">\n"},
      {Entity::kLinkTitle, 2, "x", "<!ENTITY ov.mail.share.thumb2.link.title  \"x\">\n"},
      {Entity::kShow1, 0, "162", "<!ENTITY ov.mail.share.thumb0.show1   \"162\">\n"},
      {Entity::kPad0, 0, "20", "<!ENTITY ov.mail.share.thumb0.pad0    \"20\">\n"},
      {Entity::kGetfilesMessage, 0, "&ov.mail.share.get_this_file;",
       "<!ENTITY ov.mail.share.getfiles.message \"&ov.mail.share.get_this_file;\">\n"},
      // One blank between name and value.
      {Entity::kGetfilesUrl, 3, "http://h/join/@@EMAILENCODED@@",
       "<!ENTITY ov.mail.share.getfiles.url \"http://h/join/@@EMAILENCODED@@\">\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Declaration(c.entity, c.place, c.value), c.line) << c.line;
  // The link's attributes use single quotes because a double quote would end the entity's value.
  // The three texts fill href, title and the shown name, in that order.
  EXPECT_EQ(Declaration(Entity::kFilenameLink, 0, "A", "T", "S"),
            "<!ENTITY ov.mail.share.thumb0.filename  \"<a href='A' title='T'><div>S</div></a>\">\n");
}

// Starts and shuts down XPCOM around each page test; the plain text tests above run without it.
class ShareMailPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK); }
  void TearDown() override { EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK); }
};

TEST_F(ShareMailPageTest, HostileLinksComposeAndReadBackUnchanged) {
  const struct {
    const char* target;
    const char* name;
    const char* subject;
    // The name after the prefixes are taken off, so it differs from name only in the first case.
    const char* shown;
  } cases[] = {
      {"http://example.org/?a=1&b='2'", "http://www.example.org/", "Tom's & Jerry's", "example.org/"},
      {"http://x/\"quoted\"", "\"q\"", "say \"hi\"", "\"q\""},
      {"http://x/%41%20]]>", "100% ]]>", "]]> %pe; &amp;", "100% ]]>"},
      {"http://x/<script>alert(1)</script>", "<b>", "<i>", "<b>"},
      {"http://x/caf\xC3\xA9/\xF0\x9F\x98\x80", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9"},
  };
  // Texts with characters XML forbids still make a page; they read back as
  // U+FFFD.
  sharemailtest::PageReading odd = sharemailtest::ReadLinkPage("http://x/\xEF\xBF\xBF", "\xEF\xBF\xBE", "s\xEF\xBF\xBF");
  // Stops here on a page that did not parse, since the texts checked next come from the parsed
  // page.
  ASSERT_TRUE(odd.parsed) << odd.error;
  EXPECT_EQ(odd.linkTitle, "http://x/\xEF\xBF\xBD");
  // A name made only of a forbidden character is replaced, not dropped, so it does not become
  // empty.
  EXPECT_EQ(odd.shownName, "\xEF\xBF\xBD");
  EXPECT_EQ(odd.title, "s\xEF\xBF\xBD");
  for (const auto& c : cases) {
    sharemailtest::PageReading reading = sharemailtest::ReadLinkPage(c.target, c.name, c.subject);
    ASSERT_TRUE(reading.parsed) << c.target << "\n" << reading.error;
    EXPECT_EQ(reading.linkTitle, c.target);
    EXPECT_EQ(reading.shownName, c.shown);
    // Fails if a text is escaped twice or not at all: the subject holding "&amp;" has to come back
    // with those five characters, not as a bare "&".
    EXPECT_EQ(reading.title, c.subject);
  }
}

}  // namespace
