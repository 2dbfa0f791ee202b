// Bytes as the BitTorrent client's binary data, for its lookups by info
// hash from the session lab: the engine makes its own values only inside
// the module. Any thread; immutable.
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_LABBINARYDATA_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_LABBINARYDATA_H_

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "SessionLabText.h"
#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsString.h"
#include "ovIBTBinaryData.h"
#include "prmem.h"

namespace ovlab {

// Owns a private copy of the bytes, and each method that hands bytes out gives a fresh copy. A
// caller may therefore change or free its result without affecting this value.
class LabBytes final : public ovIBTBinaryData {
 public:
  NS_DECL_ISUPPORTS
  explicit LabBytes(const std::string& aBytes) : mBytes(aBytes) {}
  NS_IMETHOD GetSize(PRUint32* aSize) override {
    *aSize = PRUint32(mBytes.size());
    return NS_OK;
  }
  NS_IMETHOD GetHexString(nsACString& aHex) override {
    std::string hex = HexOf(mBytes);
    // HexOf's digits are raised to upper case, so the text has one form whatever case HexOf uses.
    for (char& c : hex) c = char(toupper(c));
    aHex.Assign(hex.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetEscapedString(nsACString& aEscaped) override {
    aEscaped.Truncate();
    for (unsigned char c : mBytes) {
      // Three characters and the terminating zero fill the buffer exactly: the byte 0x0A becomes
      // "%0A". Bytes that are legal in a URL are escaped too.
      char text[4];
      snprintf(text, sizeof text, "%%%02X", c);
      aEscaped.Append(text);
    }
    return NS_OK;
  }
  NS_IMETHOD GetRawData(PRUint8** aRaw, PRUint32* aLength) override {
    *aRaw = static_cast<PRUint8*>(PR_Malloc(mBytes.size() ? mBytes.size() : 1));
    // The caller owns the block and frees it with PR_Free, as Equals does. An empty value still
    // asks for one byte, so a null pointer can only mean that memory ran out.
    if (!*aRaw) return NS_ERROR_OUT_OF_MEMORY;
    memcpy(*aRaw, mBytes.data(), mBytes.size());
    *aLength = PRUint32(mBytes.size());
    return NS_OK;
  }
  NS_IMETHOD CopyData(PRUint32 aStart, PRUint32 aLength, PRUint8* aBuffer) override {
    // The sum is taken in 64 bits because it could wrap in 32: start 0xFFFFFFFF with length 2
    // would give 1 and pass. A zero length at the very end is accepted.
    if (PRUint64(aStart) + aLength > mBytes.size()) return NS_ERROR_INVALID_ARG;
    memcpy(aBuffer, mBytes.data() + aStart, aLength);
    return NS_OK;
  }
  NS_IMETHOD GetSubData(PRUint32 aStart, PRUint32 aLength, ovIBTBinaryData** aSub) override {
    if (PRUint64(aStart) + aLength > mBytes.size()) return NS_ERROR_INVALID_ARG;
    // The new object leaves with one reference, which belongs to the caller, and shares no storage
    // with this one.
    NS_ADDREF(*aSub = new LabBytes(mBytes.substr(aStart, aLength)));
    return NS_OK;
  }
  NS_IMETHOD GetStorageStream(nsIStorageStream** aStorage) override {
    nsCOMPtr<nsIStorageStream> storage;
    nsresult rv = NS_NewStorageStream(256, PR_UINT32_MAX, getter_AddRefs(storage));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIOutputStream> output;
    rv = storage->GetOutputStream(0, getter_AddRefs(output));
    if (NS_FAILED(rv)) return rv;
    PRUint32 written = 0;
    rv = output->Write(mBytes.data(), PRUint32(mBytes.size()), &written);
    // A short write counts as a failure even when the stream reports success, so a truncated
    // stream is never handed out.
    if (NS_FAILED(rv) || written != mBytes.size()) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    output->Close();
    *aStorage = storage.forget().take();
    return NS_OK;
  }
  NS_IMETHOD Equals(ovIBTBinaryData* aOther, PRBool* aResult) override {
    PRUint8* raw = nullptr;
    PRUint32 length = 0;
    // Works with any implementation of the interface, since it compares a copy of the other's
    // bytes. That copy is released below whatever the outcome.
    nsresult rv = aOther->GetRawData(&raw, &length);
    if (NS_FAILED(rv)) return rv;
    *aResult = length == mBytes.size() && memcmp(raw, mBytes.data(), length) == 0;
    PR_Free(raw);
    return NS_OK;
  }
  NS_IMETHOD EqualsHexString(const nsACString& aHex, PRBool* aResult) override {
    nsCString mine;
    GetHexString(mine);
    nsCString other(aHex);
    *aResult = mine.Length() == other.Length() && strcasecmp(mine.get(), other.get()) == 0;
    return NS_OK;
  }
  NS_IMETHOD EqualsRawData(const PRUint8* aRaw, PRUint32 aLength, PRBool* aResult) override {
    *aResult = aLength == mBytes.size() && memcmp(aRaw, mBytes.data(), aLength) == 0;
    return NS_OK;
  }
  NS_IMETHOD EqualsStorageStream(nsIStorageStream*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~LabBytes() = default;
  // Set by the constructor and not changed afterwards; every method relies on that to read it
  // without a lock.
  std::string mBytes;
};

}  // namespace ovlab

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_LABBINARYDATA_H_
