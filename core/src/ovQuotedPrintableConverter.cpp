/*
 * Turns bytes into quoted-printable text and back. EncodeTo and DecodeTo do the work on plain
 * buffers and append to a string; the interface methods wrap them, check arguments and move the
 * result into a string, an allocated buffer or a storage stream. The storage variants run
 * ReadStorage, the codec and NewStorage in turn, so the whole content is held in memory at once.
 */
#include "ovQuotedPrintableConverter.h"

#include <cstring>
#include <new>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "ovLog.h"
#include "ovStreamUtils.h"

#define OV_LOG_MODULE "file"

namespace {

// Upper case, as quoted-printable asks of an encoder; HexValue takes lower case too.
const char kHex[] = "0123456789ABCDEF";
// Where a soft break follows: no output line gets longer than 76.
constexpr size_t kSoftBreakAt = 73;
// Bigger segments buy nothing but unused memory.
constexpr PRUint32 kMaxSegmentSize = 1u << 20;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

nsresult ReadStorage(nsIStorageStream* aStorage, std::string& aBytes) {
  PRUint32 length = 0;
  nsresult rv = aStorage->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = aStorage->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_ReadStreamToEnd(input, kOvStreamNoLimit, aBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  // The stream must yield just as many bytes as the storage reported; a shortfall is an error, not
  // shorter input.
  NS_ENSURE_TRUE_LOGGED(aBytes.size() == length, "avail == storLen", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

nsresult NewStorage(const std::string& aData, nsIStorageStream** aResult) {
  // A storage stream needs a power of two as its segment size. The loop stops at the first one
  // above the data's size, or at the cap: 5 bytes give 8, empty data gives 2.
  PRUint32 segment = 2;
  while (segment <= aData.size() && segment < kMaxSegmentSize) segment <<= 1;
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(NS_STORAGESTREAM_CONTRACTID);
  NS_ENSURE_TRUE(storage, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = storage->Init(segment, PR_UINT32_MAX, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 written = 0;
  rv = output->Write(aData.data(), PRUint32(aData.size()), &written);
  NS_ENSURE_SUCCESS(rv, rv);
  // Catches a partial write, and also a size beyond 32 bits, which the cast in the call above cuts
  // short.
  NS_ENSURE_TRUE_LOGGED(written == aData.size(), "aDataLen == numWritten", NS_ERROR_UNEXPECTED);
  rv = output->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = storage.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovQuotedPrintableConverter, ovIQuotedPrintableConverter)

void ovQuotedPrintableConverter::EncodeTo(const unsigned char* aData, size_t aLength, std::string& aOut) {
  aOut.reserve(aOut.size() + aLength + aLength / 2);
  size_t column = 0;
  for (size_t i = 0; i < aLength; ++i) {
    unsigned char c = aData[i];
    // Line ends pass through unescaped, CR and LF alike, and restart the column count.
    if (c == '\n' || c == '\r') {
      aOut += char(c);
      column = 0;
      continue;
    }
    bool beforeBreak = i + 1 < aLength && (aData[i + 1] == '\n' || aData[i + 1] == '\r');
    // The end of the text ends its last line: white space there would be
    // stripped in transport like any other trailing white space.
    bool lineEnds = beforeBreak || i + 1 == aLength;
    // Printable ASCII other than '=' stands for itself, a tab or space only inside a line: "a b"
    // stays as it is, "a \n" becomes "a=20\n".
    if ((c >= 33 && c <= 126 && c != '=') || ((c == '\t' || c == ' ') && !lineEnds)) {
      aOut += char(c);
      ++column;
    } else {
      aOut += '=';
      // c is unsigned, so both indexes stay within 0 to 15: 0xE9 gives "=E9", and '=' itself gives
      // "=3D".
      aOut += kHex[c >> 4];
      aOut += kHex[c & 15];
      column += 3;
    }
    // No soft break right before a line end: the decoder would take the
    // line end for part of the break and drop it.
    if (column >= kSoftBreakAt && !beforeBreak) {
      aOut += "=\n";
      column = 0;
    }
  }
}

bool ovQuotedPrintableConverter::DecodeTo(const char* aText, size_t aLength, std::string& aOut) {
  bool hasNul = false;
  size_t i = 0;
  while (i < aLength) {
    char c = aText[i];
    if (c != '=') {
      hasNul |= c == '\0';
      aOut += c;
      ++i;
      continue;
    }
    if (i + 1 < aLength && (aText[i + 1] == '\n' || aText[i + 1] == '\r')) {
      i += 2;
      // Any two line-end characters count as one break, so "=\n\n" vanishes as fully as "=\r\n".
      if (i < aLength && (aText[i] == '\n' || aText[i] == '\r')) ++i;
      continue;
    }
    if (i + 2 >= aLength) break;  // a cut escape ends the text
    int high = HexValue(aText[i + 1]);
    int low = HexValue(aText[i + 2]);
    if (high < 0 || low < 0) {
      // Not an escape: kept as written.
      aOut += '=';
      // Only the '=' is consumed and what follows is read afresh, so "=x=41" gives "=xA".
      ++i;
      continue;
    }
    char decoded = char(high * 16 + low);
    hasNul |= decoded == '\0';
    aOut += decoded;
    i += 3;
  }
  return hasNul;
}

NS_IMETHODIMP ovQuotedPrintableConverter::Encode(const PRUint8* aData, PRUint32 aLength, nsACString& aResult) {
  NS_ENSURE_TRUE(aData || aLength == 0, NS_ERROR_INVALID_ARG);
  // The strings can throw while growing; the exception becomes a result code here, so it does not
  // cross the interface.
  try {
    std::string out;
    EncodeTo(aData, aLength, out);
    aResult.Assign(out.data(), PRUint32(out.size()));
  } catch (const std::bad_alloc&) {
    NS_ENSURE_TRUE_LOGGED(false, "buf.buffer", NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_OK;
}

NS_IMETHODIMP ovQuotedPrintableConverter::Decode(const nsACString& aText, PRUint8** aData, PRUint32* aLength) {
  NS_ENSURE_TRUE(aData, NS_ERROR_INVALID_ARG);
  NS_ENSURE_ARG_POINTER(aLength);
  try {
    std::string out;
    DecodeTo(aText.BeginReading(), aText.Length(), out);
    // Decoding never lengthens the text, so its length plus one holds the bytes and a closing NUL.
    // That NUL is not counted in *aLength, and the data may hold others, so callers must go by the
    // length. They own the buffer.
    auto* buffer = static_cast<PRUint8*>(nsMemory::Alloc(aText.Length() + 1));
    NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
    memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = 0;
    *aData = buffer;
    *aLength = PRUint32(out.size());
  } catch (const std::bad_alloc&) {
    NS_ENSURE_TRUE_LOGGED(false, "*aData", NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_OK;
}

NS_IMETHODIMP ovQuotedPrintableConverter::EncodeString(const nsACString& aText, nsACString& aResult) {
  return Encode(reinterpret_cast<const PRUint8*>(aText.BeginReading()), aText.Length(), aResult);
}

NS_IMETHODIMP ovQuotedPrintableConverter::DecodeString(const nsACString& aText, nsACString& aResult) {
  try {
    std::string out;
    // A decoded NUL, raw or written "=00", fails the call and leaves aResult untouched; Decode
    // accepts such data.
    if (DecodeTo(aText.BeginReading(), aText.Length(), out)) return NS_ERROR_FAILURE;
    aResult.Assign(out.data(), PRUint32(out.size()));
  } catch (const std::bad_alloc&) {
    NS_ENSURE_TRUE_LOGGED(false, "data", NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_OK;
}

NS_IMETHODIMP ovQuotedPrintableConverter::EncodeStorage(nsIStorageStream* aStorage, nsIStorageStream** _retval) {
  NS_ENSURE_TRUE(aStorage, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  try {
    std::string bytes, out;
    nsresult rv = ReadStorage(aStorage, bytes);
    NS_ENSURE_SUCCESS(rv, rv);
    EncodeTo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    return NewStorage(out, _retval);
  } catch (const std::bad_alloc&) {
    NS_ENSURE_TRUE_LOGGED(false, "buf.buffer", NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_OK;
}

NS_IMETHODIMP ovQuotedPrintableConverter::DecodeStorage(nsIStorageStream* aStorage, nsIStorageStream** _retval) {
  NS_ENSURE_TRUE(aStorage, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  try {
    std::string bytes, out;
    nsresult rv = ReadStorage(aStorage, bytes);
    NS_ENSURE_SUCCESS(rv, rv);
    // The NUL result is ignored: a storage stream has its own length, so binary content can pass.
    DecodeTo(bytes.data(), bytes.size(), out);
    return NewStorage(out, _retval);
  } catch (const std::bad_alloc&) {
    NS_ENSURE_TRUE_LOGGED(false, "*aData", NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_OK;
}
