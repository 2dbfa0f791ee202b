// Quoted-printable encoding and decoding, and the UTF-8 cleaner: tables of
// cases, the storage forms, and agreement with Python's quopri and its
// UTF-8 decoder.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "StreamsTestSupport.h"
#include "core/src/ovQuotedPrintableConverter.h"
#include "core/src/ovUTF8Utils.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "core/src/ovStreamUtils.h"

using streamstest::NoiseBytes;
using streamstest::Quoted;
using streamstest::ReadFile;
using streamstest::RunCommand;
using streamstest::ScratchDir;
using streamstest::TextBytes;
using streamstest::WriteFile;

namespace {

// A temporary nsCOMPtr owns the new converter for the length of the statement, so each call starts
// from a fresh object and releases it. Results are compared as std::string, which keeps embedded
// NUL bytes.
std::string Encode(const std::string& aBytes) {
  nsCString out;
  EXPECT_EQ(nsCOMPtr<ovIQuotedPrintableConverter>(new ovQuotedPrintableConverter())
                ->EncodeString(nsCString(aBytes), out),
            NS_OK);
  return out.Storage();
}

// Goes through the raw-buffer Decode and not DecodeString, because the tables and the noise hold
// NUL bytes, which DecodeString refuses.
std::string Decode(const std::string& aText) {
  PRUint8* data = nullptr;
  PRUint32 length = 0;
  nsCOMPtr<ovIQuotedPrintableConverter> qp = new ovQuotedPrintableConverter();
  EXPECT_EQ(qp->Decode(nsCString(aText), &data, &length), NS_OK);
  std::string out(reinterpret_cast<char*>(data), length);
  // The buffer holds one byte more than length says: a terminating zero that is not part of the
  // decoded data.
  EXPECT_EQ(data[length], 0);
  // The caller owns the buffer, so it is freed here, after its bytes were copied into out.
  nsMemory::Free(data);
  return out;
}

// The output string starts out non-empty to show that CleanUTF8 appends to it. Expected values
// therefore all begin with the same prefix.
std::string Clean(const std::string& aText) {
  nsCString out("kept:");
  EXPECT_EQ(nsCOMPtr<ovIUTF8Utils>(new ovUTF8Utils())->CleanUTF8(nsCString(aText), out), NS_OK);
  return out.Storage();
}

// CR and LF each end a line, so a CR LF pair adds an empty line, which cannot change the maximum.
// The loop runs one step past the last character to count a final line without a line end. For
// "ab\r\nc" the lines measure 2, 0 and 1, and the result is 2.
size_t LongestLine(const std::string& aText) {
  size_t longest = 0, start = 0;
  for (size_t i = 0; i <= aText.size(); ++i)
    if (i == aText.size() || aText[i] == '\n' || aText[i] == '\r') {
      longest = std::max(longest, i - start);
      start = i + 1;
    }
  return longest;
}

TEST(QuotedPrintable, Encodes) {
  struct Case {
    std::string in, out;
  };
  // A soft break comes once a line holds more than 72 characters. 73 plain letters plus the "="
  // make 74, while 24 escapes reach just 72, so a 25th still goes in and the line ends at 75 + 1 =
  // 76. A space or tab is escaped where it ends a line or the text.
  const Case cases[] = {
      {"", ""},
      {"a=b", "a=3Db"},
      {"\xe9", "=E9"},
      {"x \n", "x=20\n"},
      {"x\t\r\n", "x=09\r\n"},
      {"end ", "end=20"},
      {std::string("\0\x7f", 2), "=00=7F"},
      {std::string(80, 'L'), std::string(73, 'L') + "=\n" + std::string(7, 'L')},
      // A line end right at the break: no soft break before it.
      {std::string(73, 'L') + "\n\rx", std::string(73, 'L') + "\n\rx"},
      {std::string(30, '\xff'), "=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=\n=FF=FF=FF=FF=FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, Decodes) {
  struct Case {
    std::string in, out;
  };
  // An escape cut short by the end of the text is dropped, but one with a wrong digit stays as it
  // was. In "==41" the first "=" is kept and decoding resumes at the second, giving "=A". A soft
  // break removes itself but not the space before it. The "=00x" row needs an explicit length,
  // since a plain literal would end at its NUL.
  const Case cases[] = {
      {"=41=42", "AB"},
      {"A=\r\nB", "AB"},
      {"A=\nB", "AB"},
      {"abc=", "abc"},
      {"=4", ""},
      {"=3d", "="},          // lowercase hex
      {"=e9=E9", "\xe9\xe9"},
      {"a=zzb", "a=zzb"},    // not an escape: kept
      {"=4G", "=4G"},
      {"==41", "=A"},
      {"100% =\n", "100% "},
      {"=00x", std::string("\0x", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, StringsRefuseANulButStoragesKeepIt) {
  nsCOMPtr<ovIQuotedPrintableConverter> qp = new ovQuotedPrintableConverter();
  nsCString out;
  // The decoded byte is a NUL, which the string form reports as a failure.
  EXPECT_EQ(qp->DecodeString(nsCString("=00"), out), NS_ERROR_FAILURE);
  nsCOMPtr<nsIStorageStream> in;
  ASSERT_EQ(NS_NewStorageStream(16, PR_UINT32_MAX, getter_AddRefs(in)), NS_OK);
  nsCOMPtr<nsIOutputStream> w;
  ASSERT_EQ(in->GetOutputStream(0, getter_AddRefs(w)), NS_OK);
  PRUint32 n;
  // The 7 bytes end in a soft break, so decoding leaves three: a, NUL and b.
  ASSERT_EQ(w->Write("a=00b=\n", 7, &n), NS_OK);
  w->Close();
  nsCOMPtr<nsIStorageStream> decoded;
  ASSERT_EQ(qp->DecodeStorage(in, getter_AddRefs(decoded)), NS_OK);
  nsCOMPtr<nsIInputStream> r;
  ASSERT_EQ(decoded->NewInputStream(0, getter_AddRefs(r)), NS_OK);
  std::string bytes;
  ASSERT_EQ(OV_ReadStreamToEnd(r, kOvStreamNoLimit, bytes), NS_OK);
  // The length 3 is needed: without it the expected string would stop at the NUL.
  EXPECT_EQ(bytes, std::string("a\0b", 3));
  nsCOMPtr<nsIStorageStream> encoded;
  ASSERT_EQ(qp->EncodeStorage(decoded, getter_AddRefs(encoded)), NS_OK);
  ASSERT_EQ(encoded->NewInputStream(0, getter_AddRefs(r)), NS_OK);
  // Emptying bytes in the argument removes the decoded result, so the comparison below sees just
  // the encoded text.
  ASSERT_EQ(OV_ReadStreamToEnd(r, kOvStreamNoLimit, bytes = ""), NS_OK);
  EXPECT_EQ(bytes, "a=00b");
  // A null is refused on either side, as source or as place for the result.
  EXPECT_EQ(qp->EncodeStorage(nullptr, getter_AddRefs(encoded)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(qp->DecodeStorage(in, nullptr), NS_ERROR_INVALID_ARG);
  PRUint32 length;
  EXPECT_EQ(qp->Decode(nsCString("x"), nullptr, &length), NS_ERROR_INVALID_ARG);
}

// Three checks for each input: our own round trip, Python reading our encoding, and our decoder
// reading Python's.
TEST(QuotedPrintable, AgreesWithPythonQuopri) {
  ScratchDir dir;
  // No CR: quopri takes CR LF for a line end of its own and rewrites it.
  std::string noise = NoiseBytes(3000, 4);
  std::erase(noise, '\r');
  // The run of 500 spaces puts white space at soft breaks as well as before a line end, and its
  // last line is a lone "=".
  const std::string inputs[] = {TextBytes(5000, 3), noise, std::string(500, ' ') + "\n\t\n=",
                                "trailing space \nand tab\t\nend"};
  int i = 0;
  for (const std::string& in : inputs) {
    std::string name = dir / ("in" + std::to_string(i++));
    std::string ours = Encode(in);
    // 76 counts the "=" of a soft break but not the line end.
    EXPECT_LE(LongestLine(ours), 76u);
    EXPECT_EQ(Decode(ours), in);
    WriteFile(name, in);
    WriteFile(name + ".ours", ours);
    std::string out;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import quopri,sys;d=open(sys.argv[1],'rb').read();"
                  "sys.stdout.buffer.write(quopri.decodestring(d))\" " + Quoted(name + ".ours") + " > " +
                  Quoted(name + ".back")),
              0);
    EXPECT_EQ(ReadFile(name + ".back"), in) << "quopri reading ours, input " << i - 1;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import quopri,sys;d=open(sys.argv[1],'rb').read();"
                  "sys.stdout.buffer.write(quopri.encodestring(d))\" " + Quoted(name) + " > " + Quoted(name + ".qp")),
              0);
    EXPECT_EQ(Decode(ReadFile(name + ".qp")), in) << "ours reading quopri, input " << i - 1;
  }
}

// The end of the text ends its last line: a space or tab there is escaped
// as at any other line end, byte for byte as quopri writes it.
TEST(QuotedPrintable, WhiteSpaceEndingTheTextIsEscapedAsQuopriDoes) {
  ScratchDir dir;
  // These lines are too short for a soft break, so the bytes can be compared exactly even though
  // encoders may break long lines at different columns.
  const std::string inputs[] = {"end ", "end\t", " ", "\t", "two  ", "a \nb\t", "line\n \t", "tab\t\nspace "};
  int i = 0;
  for (const std::string& in : inputs) {
    std::string name = dir / ("ws" + std::to_string(i++));
    WriteFile(name, in);
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import quopri,sys;d=open(sys.argv[1],'rb').read();"
                  "sys.stdout.buffer.write(quopri.encodestring(d))\" " + Quoted(name) + " > " + Quoted(name + ".qp")),
              0);
    std::string quopri = ReadFile(name + ".qp");
    // An empty file would mean that Python wrote nothing, so stop before comparing with it.
    ASSERT_FALSE(quopri.empty()) << in;
    EXPECT_EQ(Encode(in), quopri) << "input " << i - 1;
    EXPECT_EQ(Decode(Encode(in)), in) << "input " << i - 1;
  }
}

TEST(UTF8Cleaner, ReplacesControlsAndIllFormedSequences) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // A lead byte with valid but too few followers becomes one mark, as "\xE2\x82" does. Where the
  // second byte is already impossible, each byte gets its own: E0 cannot be followed by 80, so E0,
  // 80 and AF give three. "\x41" is spelled out because a letter A right after "\x82" would be
  // read as part of that hex escape.
  const Case cases[] = {
      {"", ""},
      {"plain\ttext\r\n", "plain\ttext\r\n"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xA9", R},
      {"\x07", R},
      {"\x7f", "\x7f"},
      {"\xC3<", R + "<"},               // the byte after a bad lead is kept
      {"\xC0\xAF", R + R},              // overlong
      {"\xE0\x80\xAF", R + R + R},      // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},      // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x82", R},                  // cut short at the end
      {"\xE2\x82\x41", R + "A"},
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), "kept:" + c.out) << c.in;
}

TEST(UTF8Cleaner, AgreesWithPythonsReplacingDecoder) {
  ScratchDir dir;
  std::string noise = NoiseBytes(20000, 9);
  // Mostly valid text with noise mixed in makes every kind of sequence.
  std::string mixed;
  // Each seventh piece is two noise bytes, the others are a one-, a two- and a three-byte
  // character. A noise piece may end in a lead byte, so the "h" after it tests that the cleaner
  // picks up again at the right byte.
  for (size_t i = 0; i < 4000; ++i) mixed += (i % 7 == 0) ? noise.substr(i, 2) : std::string("h\xC3\xA9\xE2\x82\xAC");
  for (const std::string& in : {noise, mixed}) {
    WriteFile(dir / "in", in);
    // Python's decoder marks the ill-formed sequences, then the substitution marks control
    // characters other than tab, LF and CR; 7F stays. The doubled backslashes leave the escapes
    // for Python to interpret, so no raw control byte enters the command.
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import sys,re;t=open(sys.argv[1],'rb').read().decode('utf-8','replace');"
                  "t=re.sub('[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f]','\\ufffd',t);"
                  "sys.stdout.buffer.write(t.encode('utf-8'))\" " + Quoted(dir / "in") + " > " + Quoted(dir / "py")),
              0);
    EXPECT_EQ(Clean(in), "kept:" + ReadFile(dir / "py"));
  }
}

}  // namespace

namespace {

// CR stays in the noise here, since our own decoder reads the text back and has to return CR, LF
// and their pairs unchanged.
TEST(QuotedPrintable, NoiseWithLineEndsComesBackWhole) {
  for (unsigned seed = 1; seed < 40; ++seed) {
    std::string in = streamstest::NoiseBytes(2000, seed);
    std::string out = Encode(in);
    EXPECT_LE(LongestLine(out), 76u);
    EXPECT_EQ(Decode(out), in) << seed;
  }
}

}  // namespace
