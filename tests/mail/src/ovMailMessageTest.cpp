// The MIME message model: header values and parameters encoded as they are
// set (plain, Q and B words, folding within 76 columns, whole UTF-8
// characters per word), contents transfer-encoded, and the tree's own
// operations. Encoded headers are read back by Python's email package, the
// reader a recipient's mail program stands for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mail/src/ovMailHeaderEncoder.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIMailMessage.h"
#include "ovIMailPartHeader.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// An empty aSubject leaves the message without a Subject header, not with an empty one. Failures
// are reported here by EXPECT, which lets the calling test run on; when the instance can't be
// created the result is null.
nsCOMPtr<ovIMailMessage> NewMessage(const char* aType = "multipart/alternative", const char* aSubject = "") {
  nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
  EXPECT_TRUE(mail);
  if (mail) {
    EXPECT_EQ(mail->Init(nsCString(aType), nsCString(aSubject)), NS_OK);
  }
  return mail;
}

std::string Value(ovIMailPart* aPart, const char* aName) {
  nsCOMPtr<ovIMailPartHeader> header;
  if (NS_FAILED(aPart->GetHeader(nsCString(aName), getter_AddRefs(header)))) return "<none>";
  nsCString value;
  header->GetValue(value);
  return value.get();
}

std::string Parameters(ovIMailPart* aPart, const char* aName) {
  nsCOMPtr<ovIMailPartHeader> header;
  if (NS_FAILED(aPart->GetHeader(nsCString(aName), getter_AddRefs(header)))) return "<none>";
  nsCString parameters;
  header->GetParameters(parameters);
  return parameters.get();
}

// Going through get() ends the string at the first zero byte, which is enough for the text and
// base64 contents compared here.
std::string Contents(ovIMailPart* aPart) {
  nsCString text;
  aPart->GetContents(text);
  return text.get();
}

// The header lines as they go on the wire: name ": " value, "; " and the
// parameters when there are any.
std::string WireLine(ovIMailPartHeader* aHeader) {
  nsCString name, value, parameters;
  aHeader->GetName(name);
  aHeader->GetValue(value);
  aHeader->GetParameters(parameters);
  std::string line = std::string(name.get()) + ": " + value.get();
  // The stored list has no separator in front, so the "; " is supplied here. As a list opens with
  // a fold, its first line ends in "; ", and that trailing space counts toward the 76 columns.
  if (!parameters.IsEmpty()) line += std::string("; ") + parameters.get();
  return line + "\r\n";
}

// Only CR LF splits; a bare "\n" stays inside its line. The pieces lose their line ends, so their
// sizes can be held against 76 directly. "a\r\nb" gives "a" and "b", "a\r\n" gives just "a", and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = aText.find("\r\n"); at != std::string::npos; at = aText.find("\r\n", start)) {
    lines.push_back(aText.substr(start, at - start));
    start = at + 2;
  }
  if (start < aText.size()) lines.push_back(aText.substr(start));
  return lines;
}

std::vector<std::string> Words(const std::string& aValue) {
  std::vector<std::string> words;
  // Looking for "?=" straight from the start of the word would cut Q words short: in
  // "=?UTF-8?Q?=C3=A9?=" the second separator and the first escape already form a "?=" at index 9.
  // Skipping both separators starts the search at index 10 and finds the real end.
  for (size_t at = aValue.find("=?"); at != std::string::npos; at = aValue.find("=?", at + 2)) {
    // "=?UTF-8?Q?" holds "?" twice before the text: the word ends after them.
    const size_t end = aValue.find("?=", aValue.find('?', aValue.find('?', at + 2) + 1) + 1);
    // A word without an end stops the scan, and the words found before it are still returned.
    if (end == std::string::npos) break;
    words.push_back(aValue.substr(at, end + 2 - at));
    // The position is left on the closing "?=", so the loop's step of 2 lands just behind it and
    // the "=" of the ending is never taken for the start of another "=?".
    at = end;
  }
  return words;
}

// A test stream that reports more bytes than it ever gives.
class ShortStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = 10;
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    // At most four bytes are given over the stream's whole life. Asked for 10, the first call
    // gives 4; the next gives 0 with NS_OK, which is how a stream signals its end.
    const PRUint32 count = mGiven < 4 ? std::min<PRUint32>(aCount, 4 - mGiven) : 0;
    memset(aBuf, 'x', count);
    mGiven += count;
    *aResult = count;
    return NS_OK;
  }
  // Refusing this leaves Read as the way to get at the data.
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }

 private:
  // The object is reference counted, so the private destructor keeps it off the stack and leaves
  // deletion to Release.
  ~ShortStream() = default;
  PRUint32 mGiven = 0;
};
NS_IMPL_ISUPPORTS(ShortStream, nsIInputStream)

nsCOMPtr<nsIInputStream> Bytes(const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> stream;
  // The length is passed along, so zero bytes inside the data would survive, unlike with the
  // nsCString(c_str()) form used for text elsewhere.
  EXPECT_EQ(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aBytes.data(), aBytes.size())), NS_OK);
  return stream;
}

TEST(MailMessage, InitMakesTheRootOnce) {
  nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
  ASSERT_TRUE(mail);
  nsCOMPtr<ovIMailPart> part;
  // This has to come before Init: it shows that an uninitialized message refuses subparts with an
  // error of its own.
  EXPECT_EQ(mail->AddSubpart(getter_AddRefs(part)), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(mail->Init(NS_LITERAL_CSTRING("multipart/alternative"), NS_LITERAL_CSTRING("Hello")), NS_OK);
  EXPECT_EQ(Value(mail, "content-type"), "multipart/alternative");
  EXPECT_EQ(Value(mail, "MIME-VERSION"), "1.0");
  EXPECT_EQ(Value(mail, "Subject"), "Hello");
  EXPECT_EQ(mail->Init(NS_LITERAL_CSTRING("text/plain"), NS_LITERAL_CSTRING("")), NS_ERROR_ALREADY_INITIALIZED);
  // The refused second Init must also leave the headers of the first untouched.
  EXPECT_EQ(Value(mail, "Content-Type"), "multipart/alternative");

  nsCOMPtr<ovIMailMessage> bare = NewMessage("text/plain", "");
  EXPECT_EQ(Value(bare, "Subject"), "<none>");
}

TEST(MailMessage, HeaderNamesAndLookup) {
  nsCOMPtr<ovIMailMessage> mail = NewMessage();
  EXPECT_EQ(mail->SetHeader(NS_LITERAL_CSTRING(""), NS_LITERAL_CSTRING("x"), nullptr), NS_ERROR_ILLEGAL_VALUE);
  // The two lengths mark the limit from both sides: a name of 71 characters is taken, one of 72 is
  // not.
  EXPECT_EQ(mail->SetHeader(nsCString(std::string(72, 'X').c_str()), NS_LITERAL_CSTRING("x"), nullptr),
            NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(mail->SetHeader(nsCString(std::string(71, 'X').c_str()), NS_LITERAL_CSTRING("x"), nullptr), NS_OK);
  nsCOMPtr<ovIMailPartHeader> header;
  EXPECT_EQ(mail->GetHeader(NS_LITERAL_CSTRING("X-Absent"), getter_AddRefs(header)), nsresult(0x80040111));
  // One header per name whatever its case: the later one replaces the first.
  ASSERT_EQ(mail->SetHeader(NS_LITERAL_CSTRING("X-Mailer"), NS_LITERAL_CSTRING("one"), nullptr), NS_OK);
  ASSERT_EQ(mail->SetHeader(NS_LITERAL_CSTRING("x-MAILER"), NS_LITERAL_CSTRING("two"), nullptr), NS_OK);
  EXPECT_EQ(Value(mail, "X-Mailer"), "two");
  nsCOMPtr<nsISimpleEnumerator> headers;
  ASSERT_EQ(mail->EnumerateHeaders(getter_AddRefs(headers)), NS_OK);
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(headers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(headers->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<ovIMailPartHeader> h = do_QueryInterface(item);
    ASSERT_TRUE(h);
    nsCString name;
    h->GetName(name);
    names.push_back(name.get());
  }
  // Headers come out in the order they were added, those made by Init first. The two refused names
  // left no trace, the message has no Subject because none was given, and the replaced header
  // shows up once, with the spelling of the later call.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "MIME-Version", std::string(71, 'X'), "x-MAILER"}));
}

// Values as the encoding rules give them, beside what a reader must see.
TEST(MailMessage, HeaderValueEncodingCases) {
  // The wire field is the complete line, name and CR LF included, so that one comparison also
  // covers how the value joins the name.
  struct Case {
    const char* name;
    std::string value;
    std::string wire;  // empty: only the checks below
  };
  // Eighty characters can't fit in 76 columns even without a name in front, so this value has to
  // be folded.
  const std::string subject80(80, 'a');
  const Case kCases[] = {
      {"Subject", "Hello", "Subject: Hello\r\n"},
      // An encoded word (as a relayed header holds it) is copied.
      {"Subject", "=?UTF-8?B?w6k=?=", "Subject: =?UTF-8?B?w6k=?=\r\n"},
      {"Subject", "  =?UTF-8?Q?x?= y", "Subject:   =?UTF-8?Q?x?= y\r\n"},
      // A short ASCII value that fits stays plain; a long one is folded in Q.
      {"X-Short", std::string(60, 'b'), "X-Short: " + std::string(60, 'b') + "\r\n"},
      {"Subject", subject80, ""},
      // A subject never gets B, even when B would be shorter.
      {"Subject", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", ""},
  };
  for (const Case& c : kCases) {
    // Each case needs a message of its own, because a header set under the same name would replace
    // the one before.
    nsCOMPtr<ovIMailMessage> mail = NewMessage();
    nsCOMPtr<ovIMailPartHeader> header;
    ASSERT_EQ(mail->SetHeader(nsCString(c.name), nsCString(c.value.c_str()), getter_AddRefs(header)), NS_OK);
    const std::string wire = WireLine(header);
    if (!c.wire.empty()) {
      EXPECT_EQ(wire, c.wire) << c.value;
    }
    for (const std::string& line : Lines(wire)) EXPECT_LE(line.size(), 76u) << wire;
  }
  // The 80 "a": several Q words, continuation lines starting with a space.
  nsCOMPtr<ovIMailMessage> mail = NewMessage("text/plain", subject80.c_str());
  // The subject enters through Init this time, which has to encode it just as SetHeader does.
  const std::string value = Value(mail, "Subject");
  const std::vector<std::string> lines = Lines("Subject: " + value);
  ASSERT_GE(lines.size(), 2u) << value;
  // The first line begins with the header's name, so the check starts at the second. A
  // continuation line without the leading space would be read as a new header.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], ' ') << value;
  // rfind with position 0 can only match at the very start, which makes this a "starts with" test.
  for (const std::string& word : Words(value)) EXPECT_EQ(word.rfind("=?UTF-8?Q?", 0), 0u) << value;
  // This checks the Words helper itself: plain text in front is skipped, and a Q and a B word are
  // both found.
  EXPECT_EQ(Words("x =?UTF-8?Q?aa?= =?UTF-8?B?w6k=?=").size(), 2u);
  // Three letters make a Q word of 10 + 18 + 2 = 30 characters. That fits behind "Subject: ", so
  // the value starts with the word and not with a fold.
  EXPECT_EQ(Value(NewMessage("text/plain", "\xd0\x9f\xd1\x80\xd0\xb8"), "Subject").rfind("=?UTF-8?Q?", 0), 0u);
}

TEST(MailMessage, ParametersFoldAndCarryWholeCharacters) {
  nsCOMPtr<ovIMailMessage> mail = NewMessage();
  nsCOMPtr<ovIMailPartHeader> header;
  ASSERT_EQ(mail->SetHeader(NS_LITERAL_CSTRING("Content-Disposition"), NS_LITERAL_CSTRING("inline"),
                            getter_AddRefs(header)),
            NS_OK);
  // Forty Cyrillic letters: two bytes each, so B words of whole letters.
  std::string name;
  // Forty letters and ".jpg" make 84 bytes, or 112 characters of base64. That is more than one
  // line can hold, so at least two words must come out.
  for (int i = 0; i < 40; ++i) name += "\xd0\x96";
  name += ".jpg";
  ASSERT_EQ(header->SetParameter(NS_LITERAL_CSTRING("filename"), nsCString(name.c_str()), NS_LITERAL_CSTRING("UTF-8")),
            NS_OK);
  nsCString list;
  header->GetParameters(list);
  const std::string parameters = list.get();
  EXPECT_EQ(parameters.rfind("\r\n filename=\"=?UTF-8?B?", 0), 0u) << parameters;
  const std::vector<std::string> words = Words(parameters);
  ASSERT_GE(words.size(), 2u) << parameters;
  for (const std::string& word : words) {
    // Each word decodes to whole characters: its decoded bytes are pairs.
    const std::string text = word.substr(10, word.size() - 12);
    // The text is the word without its 10 leading characters, "=?UTF-8?B?", and the closing "?=".
    // Base64 comes in groups of four, so any other length would mean a group was cut between two
    // words.
    EXPECT_EQ(text.size() % 4, 0u) << word;
    const size_t fill = text.size() - text.find_last_not_of('=') - 1;
    // Four characters carry three bytes, less one for each "=" at the end: "w6nDqQ==" has 8
    // characters and a fill of 2, so 6 - 2 = 4 bytes, which is two letters.
    const size_t bytes = text.size() / 4 * 3 - fill;
    // Comparing addresses works because the loop variable refers into the vector. The last word is
    // exempt since it carries the one-byte characters of ".jpg", for which the rule of pairs means
    // nothing.
    if (&word != &words.back()) {
      EXPECT_EQ(bytes % 2, 0u) << word;
    }
  }
  for (const std::string& line : Lines(WireLine(header))) EXPECT_LE(line.size(), 76u) << parameters;

  // A second parameter that does not fit goes after "; " on the next line.
  nsCOMPtr<ovIMailPartHeader> type;
  // This replaces the Content-Type that Init made. The parameters below are set through the
  // returned header and read back through the message, so the two must be the same object.
  ASSERT_EQ(mail->SetHeader(NS_LITERAL_CSTRING("Content-Type"), NS_LITERAL_CSTRING("image/jpeg"), getter_AddRefs(type)),
            NS_OK);
  ASSERT_EQ(type->SetParameter(NS_LITERAL_CSTRING("charset"), NS_LITERAL_CSTRING("UTF-8"), NS_LITERAL_CSTRING("ascii")),
            NS_OK);
  // Behind " charset=\"UTF-8\"; ", 18 characters, this parameter would need 62 more and end at
  // column 80, so it must go to the next line.
  const std::string longName(55, 'n');
  ASSERT_EQ(type->SetParameter(NS_LITERAL_CSTRING("name"), nsCString(longName.c_str()), NS_LITERAL_CSTRING("UTF-8")),
            NS_OK);
  // The first parameter starts on a new line even though "image/jpeg" leaves room for it. An ASCII
  // value that fits stays plain between its quotes.
  EXPECT_EQ(Parameters(mail, "Content-Type"), "\r\n charset=\"UTF-8\"; \r\n name=\"" + longName + "\"");
  // A short one stays on the line.
  ASSERT_EQ(type->SetParameter(NS_LITERAL_CSTRING("x"), NS_LITERAL_CSTRING("y"), NS_LITERAL_CSTRING("UTF-8")), NS_OK);
  // The name line holds 63 characters; "; " and the five of x="y" bring it to 70, so no fold is
  // needed.
  EXPECT_EQ(Parameters(mail, "Content-Type"), "\r\n charset=\"UTF-8\"; \r\n name=\"" + longName + "\"; x=\"y\"");
}

TEST(MailMessage, EncodingEdgesAndFailures) {
  nsCOMPtr<ovIQuotedPrintableConverter> qp = do_GetService(OV_QUOTEDPRINTABLECONVERTER_CONTRACTID);
  ASSERT_TRUE(qp);
  nsCString out;
  // An empty charset is refused, as no valid encoded word can be built without one.
  EXPECT_EQ(ovMailHeaderEncoder::Encode(ovMailHeaderEncoder::kQ, NS_LITERAL_CSTRING(""), NS_LITERAL_CSTRING("x"), 1, qp,
                                        out),
            NS_ERROR_ILLEGAL_VALUE);
  struct Case {
    ovMailHeaderEncoder::Kind kind;
    // The column tells the encoder how much of the current line is already used, and so whether
    // the first word can start there.
    PRUint32 column;
    std::string value;
    std::string expected;
  };
  // As a letter of two bytes it shows both forms clearly: "w6k=" in B and "=C3=A9" in Q.
  const std::string e = "\xc3\xa9";  // é
  // In Q a space is written "_", so a real "_" has to become "=5F"; "?" and "=" are escaped
  // because they are the word's own syntax, and the quote because a word may stand inside a quoted
  // parameter. In the B case at column 60 even a one-letter word, 16 characters wide, is expected
  // to move, and both letters then share one word on the new line.
  const Case kCases[] = {
      {ovMailHeaderEncoder::kQ, 10, "a?b_c=d \"e\"", "=?UTF-8?Q?a=3Fb=5Fc=3Dd_=22e=22?="},
      {ovMailHeaderEncoder::kB, 1, e, "=?UTF-8?B?w6k=?="},
      // No room left for one character: the first word starts a continuation line.
      {ovMailHeaderEncoder::kB, 60, e + e, "\r\n =?UTF-8?B?w6nDqQ==?="},
      {ovMailHeaderEncoder::kQ, 75, e, "\r\n =?UTF-8?Q?=C3=A9?="},
      // Line ends inside a value become "_" (spaces), never a new header.
      {ovMailHeaderEncoder::kQ, 10, "a\r\nBcc: x", "=?UTF-8?Q?a__Bcc:_x?="},
  };
  for (const Case& c : kCases) {
    nsCString result;
    EXPECT_EQ(ovMailHeaderEncoder::Encode(c.kind, NS_LITERAL_CSTRING("UTF-8"), nsCString(c.value.c_str()), c.column,
                                          qp, result),
              NS_OK);
    EXPECT_EQ(std::string(result.get()), c.expected) << c.value << " at " << c.column;
  }
  // A charset too long for any line still ends, one character per word.
  nsCString result;
  // Even a single character needs 2 + 70 + 3 + 4 + 2 = 81 columns here, so no line is ever wide
  // enough. The encoder must still put at least one character into each word, or it would never
  // get through the value; "abc" therefore gives three words.
  const std::string charset(70, 'c');
  EXPECT_EQ(ovMailHeaderEncoder::Encode(ovMailHeaderEncoder::kB, nsCString(charset.c_str()),
                                        NS_LITERAL_CSTRING("abc"), 1, qp, result),
            NS_OK);
  EXPECT_EQ(Words(result.get()).size(), 3u) << result.get();
}

TEST(MailMessage, ContentsEncoding) {
  struct Case {
    const char* encoding;  // null: no Content-Transfer-Encoding header
    std::string contents;
    std::string expected;
  };
  // The encoding's name is matched in any case. Line ends become CR LF, and a missing last one is
  // added but an existing one is not doubled. Base64 contents are expected to be encoded already,
  // so only their line ends change, and empty contents stay empty instead of turning into a blank
  // line.
  const Case kCases[] = {
      {"quoted-printable", "a\n\nb", "a\r\n\r\nb\r\n"},
      {"Quoted-Printable", "caf\xc3\xa9\r\n", "caf=C3=A9\r\n"},
      {"QUOTED-PRINTABLE", "x=y", "x=3Dy\r\n"},
      {"base64", "AAAA\nBBBB\n", "AAAA\r\nBBBB\r\n"},
      {nullptr, "one\r\ntwo", "one\r\ntwo\r\n"},
      {nullptr, "", ""},
  };
  for (const Case& c : kCases) {
    nsCOMPtr<ovIMailMessage> mail = NewMessage();
    nsCOMPtr<ovIMailPart> part;
    ASSERT_EQ(mail->AddSubpart(getter_AddRefs(part)), NS_OK);
    if (c.encoding) {
      ASSERT_EQ(part->SetHeader(NS_LITERAL_CSTRING("Content-Transfer-Encoding"), nsCString(c.encoding), nullptr), NS_OK);
    }
    ASSERT_EQ(part->SetContents(nsCString(c.contents.c_str())), NS_OK);
    // The header must be set before this call, which picks the encoding from it and rewrites the
    // stored contents in place.
    ASSERT_EQ(part->EncodeContents(), NS_OK);
    EXPECT_EQ(Contents(part), c.expected) << (c.encoding ? c.encoding : "none");
  }
}

TEST(MailMessage, BinaryPartsAreBase64Lines) {
  struct Case {
    size_t size;
    std::vector<size_t> lineLengths;
  };
  // A full line holds 57 bytes, as 57 / 3 * 4 = 76. One byte more gives a second line of one
  // padded group, 4 characters; 114 bytes fill two lines exactly, with no empty third; no bytes
  // give no text at all.
  const Case kCases[] = {{0, {}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}};
  for (const Case& c : kCases) {
    nsCOMPtr<ovIMailMessage> mail = NewMessage();
    nsCOMPtr<ovIMailPart> part;
    ASSERT_EQ(mail->AddBinarySubpart(NS_LITERAL_CSTRING("image/png"), NS_LITERAL_CSTRING("logo@mail host"),
                                     Bytes(std::string(c.size, '\xfe')), getter_AddRefs(part)),
              NS_OK);
    const std::string text = Contents(part);
    std::vector<size_t> lengths;
    for (const std::string& line : Lines(text)) lengths.push_back(line.size());
    EXPECT_EQ(lengths, c.lineLengths) << c.size;
    // Lines drops the line ends and accepts a last line without one, so the closing CR LF needs
    // this check of its own.
    if (!text.empty()) {
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
    EXPECT_EQ(Value(part, "Content-Transfer-Encoding"), "base64");
    // The id is wrapped in angle brackets and its space escaped, while the "@" is kept.
    EXPECT_EQ(Value(part, "Content-ID"), "<logo@mail%20host>");
  }
  nsCOMPtr<ovIMailMessage> mail = NewMessage();
  nsCOMPtr<ovIMailPart> part;
  ASSERT_EQ(mail->AddBinarySubpart(NS_LITERAL_CSTRING("image/png"), NS_LITERAL_CSTRING(""), Bytes("abc"),
                                   getter_AddRefs(part)),
            NS_OK);
  // An empty id gives no Content-ID header at all.
  EXPECT_EQ(Value(part, "Content-ID"), "<none>");
  EXPECT_EQ(Contents(part), "YWJj\r\n");
  EXPECT_EQ(part->SetContentsFromStream(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIInputStream> shortStream = new ShortStream();
  // The stream announces 10 bytes but ends after 4. A short read has to be an error, since the
  // part would otherwise carry a truncated file without notice.
  EXPECT_EQ(part->SetContentsFromStream(shortStream), NS_ERROR_NOT_AVAILABLE);
  // Neither failed call may touch the contents set before.
  EXPECT_EQ(Contents(part), "YWJj\r\n");
}

TEST(MailMessage, TextPartsSubstitutionAndClones) {
  nsCOMPtr<ovIMailMessage> mail = NewMessage();
  // The placeholder is put at three depths, in the root, a direct subpart and a nested one, so
  // that a replacement which stops at the first level would be noticed.
  ASSERT_EQ(mail->SetContents(NS_LITERAL_CSTRING("To @@EMAILADDRESS@@")), NS_OK);
  nsCOMPtr<ovIMailPart> text, related, html;
  ASSERT_EQ(mail->AddTextSubpart(NS_LITERAL_CSTRING("text/plain"), NS_LITERAL_CSTRING("Hi @@EMAILADDRESS@@!"),
                                 getter_AddRefs(text)),
            NS_OK);
  EXPECT_EQ(Value(text, "Content-Type"), "text/plain");
  EXPECT_EQ(Parameters(text, "Content-Type"), "\r\n charset=\"UTF-8\"");
  EXPECT_EQ(Value(text, "Content-Transfer-Encoding"), "quoted-printable");
  ASSERT_EQ(mail->AddSubpart(getter_AddRefs(related)), NS_OK);
  ASSERT_EQ(related->AddTextSubpart(NS_LITERAL_CSTRING("text/html"), NS_LITERAL_CSTRING("<a>@@EMAILADDRESS@@</a>"),
                                    getter_AddRefs(html)),
            NS_OK);
  // The out parameter may be null; the part is added all the same and shows up as the last text of
  // the clone.
  ASSERT_EQ(mail->AddTextSubpart(NS_LITERAL_CSTRING("text/plain"), NS_LITERAL_CSTRING("no out"), nullptr), NS_OK);

  nsCOMPtr<ovIMailPart> clone;
  // The clone is taken before anything is replaced. A copy that shared parts with the original
  // would change both trees, which the checks on mail, text and html at the end would show.
  ASSERT_EQ(mail->Clone(getter_AddRefs(clone)), NS_OK);
  ASSERT_EQ(clone->ReplaceInContents(NS_LITERAL_CSTRING("@@EMAILADDRESS@@"), NS_LITERAL_CSTRING("bob@example.test")),
            NS_OK);
  nsCOMPtr<ovIMailPartHeader> subject;
  ASSERT_EQ(clone->SetHeader(NS_LITERAL_CSTRING("Subject"), NS_LITERAL_CSTRING("cloned"), nullptr), NS_OK);

  // Every level of the clone changed, none of the original.
  EXPECT_EQ(Contents(clone), "To bob@example.test");
  std::vector<std::string> cloneTexts;
  nsCOMPtr<nsISimpleEnumerator> parts;
  ASSERT_EQ(clone->EnumerateSubparts(getter_AddRefs(parts)), NS_OK);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(parts->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(parts->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<ovIMailPart> part = do_QueryInterface(item);
    ASSERT_TRUE(part);
    // The parent's text is stored before its children are visited, so the list follows the tree
    // from the top down. The part without contents of its own leaves an empty string between its
    // neighbours.
    cloneTexts.push_back(Contents(part));
    nsCOMPtr<nsISimpleEnumerator> inner;
    ASSERT_EQ(part->EnumerateSubparts(getter_AddRefs(inner)), NS_OK);
    PRBool innerMore = PR_FALSE;
    while (NS_SUCCEEDED(inner->HasMoreElements(&innerMore)) && innerMore) {
      nsCOMPtr<nsISupports> innerItem;
      ASSERT_EQ(inner->GetNext(getter_AddRefs(innerItem)), NS_OK);
      nsCOMPtr<ovIMailPart> innerPart = do_QueryInterface(innerItem);
      cloneTexts.push_back(Contents(innerPart));
    }
  }
  EXPECT_EQ(cloneTexts, (std::vector<std::string>{"Hi bob@example.test!", "", "<a>bob@example.test</a>", "no out"}));
  EXPECT_EQ(Contents(mail), "To @@EMAILADDRESS@@");
  EXPECT_EQ(Contents(text), "Hi @@EMAILADDRESS@@!");
  EXPECT_EQ(Contents(html), "<a>@@EMAILADDRESS@@</a>");
  // Headers have to be separate too: one set on the clone must not appear in the original.
  EXPECT_EQ(Value(mail, "Subject"), "<none>");
  EXPECT_EQ(Value(clone, "Subject"), "cloned");
}

// Random UTF-8 values at random columns: the encoder ends, keeps its lines
// within 76 columns, and Python's email package reads each value back as it
// was given.
TEST(MailMessage, RandomValuesReadBackByPython) {
  if (std::system("/usr/bin/python3 -c 'import email.policy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with the email package";
  // With a fixed seed and plain remainders instead of library distributions, each run builds the
  // same values, so a failure can be repeated.
  std::mt19937 random(20261229);
  // Both ends of a range are included. The first two must stay printable ASCII and the space,
  // because the loop below draws its ASCII characters from these positions; the others cover UTF-8
  // characters of two, three and four bytes.
  const std::vector<std::pair<unsigned, unsigned>> ranges = {
      {0x21, 0x7e}, {0x20, 0x20}, {0xe0, 0xff}, {0x410, 0x44f}, {0x4e00, 0x4e80}, {0x1f600, 0x1f640}};
  // The lead byte tells the length and each following byte carries six bits: 0x416 gives 0xc0 |
  // 0x10 = 0xd0 and 0x80 | 0x16 = 0x96.
  auto utf8 = [](unsigned aCode, std::string& aOut) {
    if (aCode < 0x80) {
      aOut += char(aCode);
    } else if (aCode < 0x800) {
      aOut += char(0xc0 | (aCode >> 6));
      aOut += char(0x80 | (aCode & 0x3f));
    } else if (aCode < 0x10000) {
      aOut += char(0xe0 | (aCode >> 12));
      aOut += char(0x80 | ((aCode >> 6) & 0x3f));
      aOut += char(0x80 | (aCode & 0x3f));
    } else {
      aOut += char(0xf0 | (aCode >> 18));
      aOut += char(0x80 | ((aCode >> 12) & 0x3f));
      aOut += char(0x80 | ((aCode >> 6) & 0x3f));
      aOut += char(0x80 | (aCode & 0x3f));
    }
  };
  std::string message;
  std::vector<std::string> values;
  std::vector<std::string> names, nameMessages;
  for (int i = 0; i < 300; ++i) {
    std::string value;
    const int length = 1 + int(random() % 120);
    const auto& range = ranges[random() % ranges.size()];
    for (int c = 0; c < length; ++c) {
      // Mostly one script, some ASCII between.
      const auto& r = random() % 4 ? range : ranges[random() % 2];
      utf8(r.first + random() % (r.second - r.first + 1), value);
    }
    // A reader strips white space at the ends and decodes "=?" words it
    // finds in plain text: values hold neither.
    while (!value.empty() && value.back() == ' ') value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Each round removes one "=?" and then searches from the start again, so the loop ends when
    // none is left.
    for (size_t at = value.find("=?"); at != std::string::npos; at = value.find("=?")) value[at] = '-';
    // Runs of spaces shrink to one, since folding doesn't preserve their length reliably. The ends
    // are already trimmed, so this can't bring a space back there.
    for (size_t at = value.find("  "); at != std::string::npos; at = value.find("  ")) value.erase(at, 1);
    if (value.empty()) value = "x";
    // A name of random length puts the value at a random column.
    std::string name = "X-" + std::string(random() % 60, 'h') + std::to_string(i);
    // Every fifth value goes out as a Subject, so the rule that allows it only Q words is
    // exercised as well.
    if (i % 5 == 0) name = "Subject";
    nsCOMPtr<ovIMailMessage> mail = NewMessage("text/plain", "");
    nsCOMPtr<ovIMailPartHeader> header;
    ASSERT_EQ(mail->SetHeader(nsCString(name.c_str()), nsCString(value.c_str()), getter_AddRefs(header)), NS_OK);
    const std::string wire = WireLine(header);
    for (const std::string& line : Lines(wire)) ASSERT_LE(line.size(), 76u) << wire;
    if (name == "Subject") {
      message += wire;
      values.push_back(value);
    } else {
      // The value was folded for the random name, and only then is that name exchanged for a
      // numbered one; substr keeps everything from the ": " on. The number is the value's index,
      // which helps to find it in the message.
      message += "X-Value-" + std::to_string(values.size()) + wire.substr(name.size());
      values.push_back(value);
    }
    // The same value as a file name parameter, in a message of its own
    // (a quote or backslash would need quoting that plain values lack).
    if (value.find_first_of("\"\\") == std::string::npos) {
      nsCOMPtr<ovIMailPartHeader> disposition;
      ASSERT_EQ(mail->SetHeader(NS_LITERAL_CSTRING("Content-Disposition"), NS_LITERAL_CSTRING("inline"),
                                getter_AddRefs(disposition)),
                NS_OK);
      ASSERT_EQ(disposition->SetParameter(NS_LITERAL_CSTRING("filename"), nsCString(value.c_str()),
                                          NS_LITERAL_CSTRING("UTF-8")),
                NS_OK);
      const std::string line = WireLine(disposition);
      for (const std::string& l : Lines(line)) ASSERT_LE(l.size(), 76u) << line;
      // These two vectors grow together, but more slowly than values, as values with a quote or
      // backslash are left out. Their indexes must not be mixed with those of values.
      names.push_back(value);
      nameMessages.push_back(line + "\r\nbody\r\n");
    }
  }
  const std::string dir = ovtest::MakeTempDir("ovmime");
  // The empty line ends the headers; without it the body would be read as part of them.
  ovtest::WriteFile(dir + "/message.eml", message + "\r\nbody\r\n");
  std::string expected;
  for (const std::string& v : values) expected += v + "\n";
  ovtest::WriteFile(dir + "/expected.txt", expected);
  // items() lists headers in file order and keeps repeated names, so the many Subject lines all
  // come back, each at its value's position.
  ovtest::WriteFile(dir + "/read.py",
                    "import email, email.policy, sys\n"
                    "m = email.message_from_bytes(open(sys.argv[1] + '/message.eml', 'rb').read(),"
                    " policy=email.policy.default)\n"
                    "out = [str(v) for k, v in m.items()]\n"
                    "open(sys.argv[1] + '/got.txt', 'w', encoding='utf-8').write(''.join(v + '\\n' for v in out))\n");
  std::string expectedNames;
  // The files are numbered from 0 without gaps because names.py counts through the same range, up
  // to the number passed on its command line.
  for (size_t i = 0; i < names.size(); ++i) {
    ovtest::WriteFile(dir + "/name" + std::to_string(i) + ".eml", nameMessages[i]);
    expectedNames += names[i] + "\n";
  }
  // A message in which no file name is found yields None, which can't be joined with a string. The
  // script then fails, and the check of its exit status reports it.
  ovtest::WriteFile(dir + "/names.py",
                    "import email, email.policy, sys\n"
                    "out = []\n"
                    "for i in range(int(sys.argv[2])):\n"
                    "  m = email.message_from_bytes(open('%s/name%d.eml' % (sys.argv[1], i), 'rb').read(),"
                    " policy=email.policy.default)\n"
                    "  out.append(m.get_filename())\n"
                    "open(sys.argv[1] + '/gotnames.txt', 'w', encoding='utf-8').write(''.join(v + '\\n' for v in out))\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + dir + "/read.py " + dir).c_str()), 0);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + dir + "/names.py " + dir + " " + std::to_string(names.size())).c_str()), 0);
  EXPECT_EQ(ovtest::ReadFile(dir + "/gotnames.txt"), expectedNames);
  std::ifstream got(dir + "/got.txt");
  std::stringstream gotText;
  gotText << got.rdbuf();
  std::vector<std::string> gotValues;
  std::string line;
  while (std::getline(gotText, line)) gotValues.push_back(line);
  // This must stop the test on a mismatch, because the loop below uses the indexes of values for
  // gotValues too.
  ASSERT_EQ(gotValues.size(), values.size());
  // A value that starts on a continuation line (a long name) keeps the
  // fold's space in Python's reading; values themselves never start with one.
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(gotValues[i].substr(gotValues[i].find_first_not_of(' ')), values[i]) << "header " << i;
  // A failed ASSERT above returns before this point, so the directory is then still there to look
  // at; a failed EXPECT does not prevent the removal.
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
