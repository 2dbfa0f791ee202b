// Base64 (standard and URL-safe) and hex: vectors, refusals, storage
// streams, and agreement with base64(1) and od(1).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CoreValueTestSupport.h"
#include "core/src/ovBase64Utils.h"
#include "core/src/ovHexConverter.h"

using corevalues::Escaped;
using corevalues::StorageBytes;
using corevalues::StorageOf;

namespace {

// Each call makes a new object that lives until the end of the calling expression, so no test can
// depend on state left by an earlier call.
nsCOMPtr<ovIBase64Utils> Base64() { return new ovBase64Utils(); }
nsCOMPtr<ovIHexConverter> Hex() { return new ovHexConverter(); }

// Passes the size explicitly, so zero bytes are encoded like others instead of ending the input.
std::string Encode64(const std::string& aBytes, bool aUrlSafe) {
  nsCString text;
  EXPECT_EQ(Base64()->Encode(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()), aUrlSafe, text),
            NS_OK);
  return text.Storage();
}

// On success the decoder hands over a buffer that the caller must free; it is copied to aBytes
// first. On failure aBytes stays as it was and there is nothing to free.
nsresult Decode64(const std::string& aText, bool aUrlSafe, std::string* aBytes) {
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  nsresult rv = Base64()->Decode(nsCString(aText), aUrlSafe, &bytes, &length);
  if (NS_SUCCEEDED(rv)) {
    aBytes->assign(reinterpret_cast<char*>(bytes), length);
    free(bytes);
  }
  return rv;
}

TEST(Base64Utils, EncodesWithoutFill) {
  struct EncodeCase {
    std::string bytes;
    const char* standard;
    const char* urlSafe;
  };
  // Three bytes give four characters; one byte left over gives two and two give three, with no '='
  // added. The bytes fb ff are the bits 111110 111111 1111, the last group filled up with zeros to
  // 111100. That makes 62, 63 and 60, or "+/8", and "-_8" in the URL-safe alphabet, which differs
  // only at 62 and 63.
  const EncodeCase cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg"},
      {"fo", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"abc", "YWJj", "YWJj"},
      {"ab", "YWI", "YWI"},
      {"a", "YQ", "YQ"},
      {"\xfb\xff", "+/8", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
      {"\xff\xff\xff\xfe", "/////g", "_____g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode64(c.bytes, false), c.standard) << Escaped(c.bytes);
    EXPECT_EQ(Encode64(c.bytes, true), c.urlSafe) << Escaped(c.bytes);
  }
  nsCString text;
  EXPECT_EQ(Base64()->EncodeString(nsCString("a\0b", 3), PR_FALSE, text), NS_OK);
  EXPECT_EQ(text.Storage(), "YQBi");
}

TEST(Base64Utils, DecodeAcceptsAndRefuses) {
  struct DecodeCase {
    const char* text;
    bool urlSafe;
    nsresult rv;
    std::string bytes;
  };
  // Fill may be left out or be complete, but not partial: "YQ" and "YQ==" pass, "YQ=" fails. A
  // single character left over carries six bits, too few for a byte, so "Y" and "Zm9vY" fail.
  // URL-safe decoding takes both alphabets, standard decoding refuses '-' and '_', and whitespace
  // is refused even between whole groups.
  const DecodeCase cases[] = {
      {"", false, NS_OK, ""},
      {"YQ==", false, NS_OK, "a"},
      {"YQ", false, NS_OK, "a"},
      {"YWI=", false, NS_OK, "ab"},
      {"YWI", false, NS_OK, "ab"},
      {"Zm9vYmFy", false, NS_OK, "foobar"},
      {"+/8", false, NS_OK, "\xfb\xff"},
      {"-_8", true, NS_OK, "\xfb\xff"},
      {"+/8", true, NS_OK, "\xfb\xff"},
      {"-_8", false, NS_ERROR_INVALID_ARG, ""},
      {"Y", false, NS_ERROR_INVALID_ARG, ""},
      {"YQ=", false, NS_ERROR_INVALID_ARG, ""},
      {"YQ===", false, NS_ERROR_INVALID_ARG, ""},
      {"Y===", false, NS_ERROR_INVALID_ARG, ""},
      {"====", false, NS_ERROR_INVALID_ARG, ""},
      {"YQ==YQ==", false, NS_ERROR_INVALID_ARG, ""},
      {"Y Q=", false, NS_ERROR_INVALID_ARG, ""},
      {"YQ\n", false, NS_ERROR_INVALID_ARG, ""},
      {"Zm9v\r\nYmFy", false, NS_ERROR_INVALID_ARG, ""},
      {"Zm9v*", false, NS_ERROR_INVALID_ARG, ""},
      {"Zm9vY", false, NS_ERROR_INVALID_ARG, ""},
  };
  for (const auto& c : cases) {
    std::string bytes = "untouched";
    EXPECT_EQ(Decode64(c.text, c.urlSafe, &bytes), c.rv) << c.text << " " << c.urlSafe;
    if (c.rv == NS_OK) {
      EXPECT_EQ(Escaped(bytes), Escaped(c.bytes)) << c.text;
    }
  }
  nsCString out;
  EXPECT_EQ(Base64()->DecodeToString(nsCString("YQBi"), PR_FALSE, out), NS_OK);
  EXPECT_EQ(out.Storage(), std::string("a\0b", 3)) << "zero bytes stay in the string";
  EXPECT_EQ(Base64()->Decode(nsCString("YQ"), PR_FALSE, nullptr, nullptr), NS_ERROR_INVALID_POINTER);
}

TEST(Base64UtilsPeers, AgreesWithBase64Program) {
  if (!corevalues::HaveProgram("command -v base64")) GTEST_SKIP() << "base64 is not installed";
  corevalues::TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
  std::mt19937 random(7);
  // Covers all three remainders of division by 3, which decide the form of the last group, and
  // goes up to just over 64 KiB.
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 255u, 1000u, 65537u}) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = char(random());
    corevalues::WriteFile(dir / "bytes", bytes);
    std::string theirs = corevalues::Run("base64 -w0 " + (dir / "bytes"));
    std::string ours = Encode64(bytes, false);
    // base64 fills the last group with '='; ours leaves that out.
    std::string filled = ours + std::string((4 - ours.size() % 4) % 4, '=');
    // One byte encodes to two characters, so (4 - 2) % 4 adds two '='. Three bytes encode to four,
    // where the inner term is 4 and the outer remainder makes it 0.
    EXPECT_EQ(filled, theirs) << length;
    std::string decoded;
    ASSERT_EQ(Decode64(theirs, false, &decoded), NS_OK) << length;
    // Compares to a bool so that a failure doesn't print up to 65537 raw bytes.
    EXPECT_EQ(decoded == bytes, true) << length;
    corevalues::WriteFile(dir / "text", ours);
    // The program gets our text without its fill. Its messages are dropped, because only the bytes
    // it writes count here.
    EXPECT_EQ(corevalues::Run("base64 -d " + (dir / "text") + " 2>/dev/null") == bytes, true) << length;
    // The URL-safe alphabet, as basenc writes it.
    if (corevalues::HaveProgram("command -v basenc")) {
      std::string url = corevalues::Run("basenc --base64url -w0 " + (dir / "bytes"));
      // The length of ours serves for the URL-safe text too, since both alphabets use one
      // character for each six bits.
      EXPECT_EQ(Encode64(bytes, true) + std::string((4 - ours.size() % 4) % 4, '='), url) << length;
    }
  }
}

TEST(HexConverter, VectorsAndRefusals) {
  nsCString text;
  const PRUint8 bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(Hex()->Encode(bytes, 3, text), NS_OK);
  EXPECT_EQ(text.Storage(), "00abff");
  // A null pointer is fine as long as the length is zero, and the text left from the call before
  // is emptied.
  EXPECT_EQ(Hex()->Encode(nullptr, 0, text), NS_OK);
  EXPECT_EQ(text.Storage(), "");

  struct DecodeCase {
    const char* text;
    nsresult rv;
    std::string bytes;
  };
  // Digits are accepted in either case, though Encode writes lower case. An odd count fails, and
  // so does a non-digit in either half of a pair; there is no allowance for spaces or a "0x"
  // prefix.
  const DecodeCase cases[] = {
      {"", NS_OK, ""},
      {"00ABff", NS_OK, std::string("\x00\xab\xff", 3)},
      {"0123456789abcdefABCDEF", NS_OK, "\x01\x23\x45\x67\x89\xab\xcd\xef\xab\xcd\xef"},
      {"abc", NS_ERROR_FAILURE, ""},
      {"0g", NS_ERROR_FAILURE, ""},
      {"g0", NS_ERROR_FAILURE, ""},
      {" 0", NS_ERROR_FAILURE, ""},
      {"0x00", NS_ERROR_FAILURE, ""},
  };
  for (const auto& c : cases) {
    // Marker values, neither null nor zero, that a failed Decode must leave alone. The pointer is
    // followed and freed only after success has overwritten it.
    PRUint8* out = reinterpret_cast<PRUint8*>(0x1);
    PRUint32 length = 77;
    EXPECT_EQ(Hex()->Decode(nsCString(c.text), &length, &out), c.rv) << c.text;
    if (c.rv == NS_OK) {
      EXPECT_EQ(length, c.bytes.size());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes) << c.text;
      free(out);
    } else {
      EXPECT_EQ(length, 77u) << "nothing handed out: " << c.text;
      EXPECT_EQ(out, reinterpret_cast<PRUint8*>(0x1)) << c.text;
    }
  }
}

TEST(HexConverter, StorageStreams) {
  nsCString text("unchanged");
  EXPECT_EQ(Hex()->EncodeStorage(StorageOf("\x01\x02"), text), NS_OK);
  EXPECT_EQ(text.Storage(), "0102");
  std::string big(5000, '\x5a');
  EXPECT_EQ(Hex()->EncodeStorage(StorageOf(big), text), NS_OK);
  // Two digits for each of the 5000 bytes. The count also shows that the text is replaced:
  // appending to "0102" would give 10004.
  EXPECT_EQ(text.Length(), 10000u);
  EXPECT_EQ(Hex()->EncodeStorage(nullptr, text), NS_ERROR_NULL_POINTER);

  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(Hex()->DecodeToStorage(nsCString("0102"), getter_AddRefs(storage)), NS_OK);
  PRUint32 length = 0;
  storage->GetLength(&length);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(StorageBytes(storage), "\x01\x02");
  // No size limit on the new storage.
  std::string longText(2 * 70000, 'f');
  ASSERT_EQ(Hex()->DecodeToStorage(nsCString(longText), getter_AddRefs(storage)), NS_OK);
  storage->GetLength(&length);
  EXPECT_EQ(length, 70000u);
  EXPECT_EQ(Hex()->DecodeToStorage(nsCString("0"), getter_AddRefs(storage)), NS_ERROR_FAILURE);
  // A null out-parameter gives a different code from the null input stream above.
  EXPECT_EQ(Hex()->DecodeToStorage(nsCString("00"), nullptr), NS_ERROR_INVALID_ARG);
}

TEST(HexConverterPeers, AgreesWithOd) {
  if (!corevalues::HaveProgram("command -v od")) GTEST_SKIP() << "od is not installed";
  corevalues::TempDir dir;
  std::string bytes;
  // Each byte value once, so every pair of digits is compared.
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  corevalues::WriteFile(dir / "bytes", bytes);
  // The options drop the address column and stop od from shortening repeated lines to '*'; tr then
  // joins the pairs into one run of digits like ours.
  std::string theirs = corevalues::Run("od -An -v -tx1 " + (dir / "bytes") + " | tr -d ' \\n'");
  nsCString ours;
  ASSERT_EQ(Hex()->Encode(reinterpret_cast<const PRUint8*>(bytes.data()), PRUint32(bytes.size()), ours), NS_OK);
  EXPECT_EQ(ours.Storage(), theirs);
}

}  // namespace
