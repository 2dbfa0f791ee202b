/*
 * Converts between bytes and hexadecimal text, for plain buffers and for storage streams. The
 * static pair EncodeTo and DecodeTo does the conversion on std::string, and the interface methods
 * wrap it with argument checks and copy the result out to the caller. Allocation failures thrown
 * by std::string around the conversion are caught in these wrappers and become
 * NS_ERROR_OUT_OF_MEMORY, so they do not leave through the interface.
 */
#include "ovHexConverter.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "core/src/ovStreamUtils.h"

#define OV_LOG_MODULE "hexconverter"

namespace {

// Indexed by a 4-bit value, so encoded text is in lower case; decoding takes both cases.
const char kDigits[] = "0123456789abcdef";

// Gives 0 to 15, or -1 for a character that is no digit: 'f' gives 5 + 10 = 15.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovHexConverter, ovIHexConverter)

void ovHexConverter::EncodeTo(const PRUint8* aBytes, size_t aLength, std::string& aOut) {
  // The text is appended after what aOut already holds. Sizing once up front lets the loop write
  // through a raw pointer; the byte 0xAF becomes "af".
  size_t start = aOut.size();
  aOut.resize(start + 2 * aLength);
  char* out = aOut.data() + start;
  for (size_t i = 0; i < aLength; ++i) {
    *out++ = kDigits[aBytes[i] >> 4];
    *out++ = kDigits[aBytes[i] & 15];
  }
}

nsresult ovHexConverter::DecodeTo(const char* aText, size_t aLength, std::string& aOut) {
  // Two digits make one byte, and this test also keeps aText[i + 1] within the text.
  if (aLength % 2) return NS_ERROR_FAILURE;
  size_t start = aOut.size();
  aOut.resize(start + aLength / 2);
  char* out = aOut.data() + start;
  for (size_t i = 0; i < aLength; i += 2) {
    int high = DigitValue(aText[i]);
    int low = DigitValue(aText[i + 1]);
    // Checked before combining, because a -1 would spoil the shift. For "4a" the values 4 and 10
    // give (4 << 4) | 10 = 74.
    if (high < 0 || low < 0) {
      // Drops the bytes decoded so far, so the caller's string is as it was.
      aOut.resize(start);
      return NS_ERROR_FAILURE;
    }
    *out++ = char((high << 4) | low);
  }
  return NS_OK;
}

NS_IMETHODIMP ovHexConverter::Encode(const PRUint8* aBytes, PRUint32 aLength, nsACString& aText) {
  // A null pointer is accepted when there are no bytes to read.
  NS_ENSURE_TRUE(aBytes || aLength == 0, NS_ERROR_INVALID_ARG);
  try {
    std::string text;
    EncodeTo(aBytes, aLength, text);
    aText.Assign(text.data(), PRUint32(text.size()));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovHexConverter::Decode(const nsACString& aText, PRUint32* aLength, PRUint8** aBytes) {
  NS_ENSURE_ARG(aLength);
  NS_ENSURE_ARG(aBytes);
  try {
    std::string bytes;
    // Bad text is the caller's input, not a fault here: no log line.
    nsresult rv = DecodeTo(aText.BeginReading(), aText.Length(), bytes);
    if (NS_FAILED(rv)) return rv;
    // The local string dies on return, so the caller gets its own copy from the nsMemory allocator
    // and has to free it there.
    auto* out = static_cast<PRUint8*>(nsMemory::Clone(bytes.data(), bytes.size()));
    NS_ENSURE_TRUE(out, NS_ERROR_OUT_OF_MEMORY);
    *aBytes = out;
    *aLength = PRUint32(bytes.size());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovHexConverter::EncodeStorage(nsIStorageStream* aStorage, nsACString& aText) {
  NS_ENSURE_TRUE(aStorage, NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = aStorage->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  // Read to the end: one Available answer is only what is there now. Hex
  // text is twice the bytes, and a narrow string holds 32-bit lengths.
  std::string bytes;
  // The limit keeps the doubled length in 32 bits: 2147483647 bytes give 4294967294 characters.
  rv = OV_ReadStreamToEnd(input, PR_UINT32_MAX / 2, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  try {
    std::string text;
    EncodeTo(reinterpret_cast<const PRUint8*>(bytes.data()), bytes.size(), text);
    aText.Assign(text.data(), PRUint32(text.size()));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovHexConverter::DecodeToStorage(const nsACString& aText, nsIStorageStream** aStorage) {
  NS_ENSURE_ARG(aStorage);
  std::string bytes;
  try {
    // Decoding comes before the storage is made, so bad text fails without creating a stream.
    nsresult rv = DecodeTo(aText.BeginReading(), aText.Length(), bytes);
    if (NS_FAILED(rv)) return rv;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = NS_NewStorageStream(256, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 written = 0;
  rv = output->Write(bytes.data(), PRUint32(bytes.size()), &written);
  NS_ENSURE_SUCCESS(rv, rv);
  // Write may take fewer bytes than offered; a short write fails the call instead of handing out
  // cut-off data.
  NS_ENSURE_TRUE_LOGGED(written == bytes.size(), "dataLen == numWritten", NS_ERROR_FAILURE);
  output->Close();
  *aStorage = storage.forget().take();
  return NS_OK;
}
