// The start tag scanner on its own: exact counts at each bound, markup that
// is no start tag, and the same verdict however the input is cut.
#include <gtest/gtest.h>

#include <string>

#include "xml/base/src/ovXmlTagScanner.h"

namespace {

using Verdict = ovXmlTagScanner::Verdict;

// One row of the table that the first two tests share; the input is fed whole, cut in two, and
// byte by byte.
struct Case {
  // Names the row in a failure through SCOPED_TRACE.
  const char* why;
  std::string input;
  // Zero switches this bound off, as it does for maxAttributes: the last row passes a 300 byte
  // attribute name under 0 and 0. For the bound itself, <a b="1"> is nine bytes, so 9 passes and 8
  // does not.
  uint32_t maxTagBytes;
  // Counted per tag, not over the input: two tags of two attributes each pass a bound of 2.
  uint32_t maxAttributes;
  Verdict expected;
};

// Start tags are counted from "<" to ">" inclusive, quotes and all.
const Case kCases[] = {
    {"a tag of exactly the bound", "<a b=\"1\">", 9, 0, Verdict::kFine},
    {"a tag one byte past the bound", "<a b=\"1\">", 8, 0, Verdict::kTagTooLong},
    {"an empty element tag counts its slash", "<abc/>", 6, 0, Verdict::kFine},
    {"an empty element tag one past", "<abc/>", 5, 0, Verdict::kTagTooLong},
    {"a long name", "<" + std::string(40, 'n') + ">", 41, 0, Verdict::kTagTooLong},
    {"a long quoted value", "<a b=\"" + std::string(100, 'v') + "\">", 108, 0, Verdict::kFine},
    {"a long quoted value one past", "<a b=\"" + std::string(100, 'v') + "\">", 107, 0, Verdict::kTagTooLong},
    {"a tag that never ends", "<a b=\"" + std::string(100, 'v'), 50, 0, Verdict::kTagTooLong},
    {"signs inside double quotes are value", "<a b=\"x>y=z'\">", 14, 1, Verdict::kFine},
    {"signs inside single quotes are value", "<a b='x>y=z\"' c='='>", 0, 2, Verdict::kFine},
    {"attributes at the bound", "<a x=\"1\" y=\"2\" z=\"3\">", 0, 3, Verdict::kFine},
    {"one attribute past the bound", "<a x=\"1\" y=\"2\" z=\"3\">", 0, 2, Verdict::kTooManyAttributes},
    {"each tag counts afresh", "<a x=\"1\" y=\"2\"><b z=\"3\" w=\"4\">", 16, 2, Verdict::kFine},
    {"long text is no tag", "<a>" + std::string(500, 't') + "</a>", 4, 0, Verdict::kFine},
    {"long end tags are no start tags", "<a></" + std::string(100, 'e') + " x=1 y=2 z=3>", 4, 1, Verdict::kFine},
    {"a comment", "<!-- <x a=1 b=2 c=3> " + std::string(80, '-') + "x -->" + "<m/>", 4, 1, Verdict::kFine},
    {"a comment's end needs two dashes", "<!-- -> <x a=1 b=2> -->", 4, 1, Verdict::kFine},
    {"CDATA", "<![CDATA[<x a=1 b=2 c=3>]]]><m/>", 4, 1, Verdict::kFine},
    {"a processing instruction", "<?pi a=1 b=2 c=3 > still?><m/>", 4, 1, Verdict::kFine},
    {"a declaration with a quoted sign", "<!DOCTYPE d [<!ENTITY e \"a>b=c\">]><m/>", 4, 0, Verdict::kFine},
    {"a tag after markup is still counted", "<!-- c --><?p?></e><m a=\"1\" b=\"2\">", 0, 1,
     Verdict::kTooManyAttributes},
    {"no bounds", "<a " + std::string(300, 'x') + "=\"1\" b=\"2\">", 0, 0, Verdict::kFine},
};

// Gives the verdict for the input in a single Scan, on a scanner that has seen nothing before.
Verdict Whole(const Case& aCase) {
  ovXmlTagScanner scanner(aCase.maxTagBytes, aCase.maxAttributes);
  return scanner.Scan(aCase.input.data(), aCase.input.size());
}

TEST(XmlTagScanner, CountsEachStartTagToItsBounds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Whole(c), c.expected);
  }
}

// The state carries over a cut: every cut into two, and byte by byte.
TEST(XmlTagScanner, TheVerdictDoesNotDependOnWhereTheInputIsCut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Both ends are included, so a nine byte input gives ten cuts, and at the first and last of
    // them one of the two calls gets zero bytes.
    for (size_t cut = 0; cut <= c.input.size(); ++cut) {
      // Each cut needs a new scanner, since both the position in the markup and a verdict carry
      // over from earlier calls.
      ovXmlTagScanner scanner(c.maxTagBytes, c.maxAttributes);
      // This result is dropped because it covers only part of the input; a bound may not be passed
      // until the second part.
      scanner.Scan(c.input.data(), cut);
      ASSERT_EQ(scanner.Scan(c.input.data() + cut, c.input.size() - cut), c.expected) << "cut at " << cut;
    }
    ovXmlTagScanner bytes(c.maxTagBytes, c.maxAttributes);
    Verdict last = Verdict::kFine;
    // Only the verdict after the last byte is compared, so one reached early must hold to the end:
    // the tag that never ends passes its bound of 50 with more than half of its 106 bytes still to
    // come.
    for (char byte : c.input) last = bytes.Scan(&byte, 1);
    EXPECT_EQ(last, c.expected) << "byte by byte";
  }
}

// A verdict stays, whatever follows.
TEST(XmlTagScanner, AVerdictStays) {
  // The input below passes both bounds, with 15 bytes and two attributes. The length decides,
  // because the ninth byte is the space before the second attribute.
  ovXmlTagScanner scanner(8, 1);
  const std::string past = "<a b=\"1\" c=\"2\">";
  ASSERT_EQ(scanner.Scan(past.data(), past.size()), Verdict::kTagTooLong);
  // A new scanner with these bounds would find this fine: its one tag is four bytes long and has
  // no attributes.
  const std::string fine = "<m/>text";
  EXPECT_EQ(scanner.Scan(fine.data(), fine.size()), Verdict::kTagTooLong);
  // With a length of zero there is nothing to read, so a null pointer is allowed and the earlier
  // verdict comes back.
  EXPECT_EQ(scanner.Scan(nullptr, 0), Verdict::kTagTooLong);
}

}  // namespace
