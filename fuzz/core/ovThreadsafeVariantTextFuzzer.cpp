// Text held by a threadsafe variant, read back through every conversion of
// the variant and of the variant utilities. Nothing may crash or leak, and
// the binary form must round-trip: text that decodes into a binary value
// prints as Base64 that decodes into the very same bytes. The first byte
// chooses the string type the text is stored as; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BagsFuzzSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsMemory.h"

namespace {

// Each input becomes one variant, which is read through its getters, converted to each listed
// type, sent through binary and Base64 and back, and finally compared with itself.
// LLVMFuzzerInitialize starts the platform and creates the one gUtils that all inputs share, so it
// has to run first. Refusals by getters and conversions are accepted, since a text need not be a
// number or a date. Traps are kept for broken promises: success without a value, a binary value
// that does not print or decode back, or a text unequal to itself.
typedef nsIDataType DT;

nsCOMPtr<ovIVariantUtils> gUtils;

// Works only on a variant whose object is a storage stream; anything else traps. It opens a new
// input stream at position 0 on each call, so the same value can be read again from its beginning.
std::string BytesOf(nsIVariant* aValue) {
  nsCOMPtr<nsISupports> object;
  if (NS_FAILED(aValue->GetAsISupports(getter_AddRefs(object)))) __builtin_trap();
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(object);
  if (!storage) __builtin_trap();
  nsCOMPtr<nsIInputStream> input;
  if (NS_FAILED(storage->NewInputStream(0, getter_AddRefs(input)))) __builtin_trap();
  std::string bytes;
  char buffer[4096];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(input->Read(buffer, sizeof(buffer), &read)) && read) bytes.append(buffer, read);
  return bytes;
}

// Results are dropped because a text such as "abc" has no numeric form. The output variables stay
// uninitialised and must not be read.
void ReadEveryWay(nsIVariant* aValue) {
  PRUint8 u8;
  PRInt16 i16;
  PRInt32 i32;
  PRInt64 i64;
  PRUint16 u16;
  PRUint32 u32;
  PRUint64 u64;
  float f;
  double d;
  PRBool b;
  char c;
  PRUnichar w;
  nsID id;
  aValue->GetAsInt8(&u8);
  aValue->GetAsInt16(&i16);
  aValue->GetAsInt32(&i32);
  aValue->GetAsInt64(&i64);
  aValue->GetAsUint8(&u8);
  aValue->GetAsUint16(&u16);
  aValue->GetAsUint32(&u32);
  aValue->GetAsUint64(&u64);
  aValue->GetAsFloat(&f);
  aValue->GetAsDouble(&d);
  aValue->GetAsBool(&b);
  aValue->GetAsChar(&c);
  aValue->GetAsWChar(&w);
  aValue->GetAsID(&id);
  nsString wide;
  nsCString narrow;
  aValue->GetAsAString(wide);
  aValue->GetAsDOMString(wide);
  aValue->GetAsACString(narrow);
  aValue->GetAsAUTF8String(narrow);
  char* s = nullptr;
  if (NS_SUCCEEDED(aValue->GetAsString(&s))) nsMemory::Free(s);
  PRUnichar* ws = nullptr;
  if (NS_SUCCEEDED(aValue->GetAsWString(&ws))) nsMemory::Free(ws);
  PRUint32 size = 0;
  // s and ws still hold the pointers freed above, so they may be freed here only after a success
  // has replaced them.
  if (NS_SUCCEEDED(aValue->GetAsStringWithSize(&size, &s))) nsMemory::Free(s);
  if (NS_SUCCEEDED(aValue->GetAsWStringWithSize(&size, &ws))) nsMemory::Free(ws);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bagsfuzz::StartPlatform();
  gUtils = do_CreateInstance(OV_VARIANTUTILS_CONTRACTID);
  if (!gUtils) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  // A single byte of input leaves an empty text, which is still tested.
  std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
  nsresult rv;
  switch (aData[0] % 4) {
    case 0: rv = value->SetAsAUTF8String(nsCString(text)); break;
    case 1: rv = value->SetAsACString(nsCString(text)); break;
    case 2: rv = value->SetAsStringWithSize(PRUint32(text.size()), text.data()); break;
    default: rv = value->SetAsAString(NS_ConvertUTF8toUTF16(nsCString(text))); break;
  }
  if (NS_FAILED(rv)) return 0;
  ReadEveryWay(value);

  // Only these types are tried, and 18 to 20 are left out. A new type has to be added here to be
  // covered.
  const PRUint16 types[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            16, 17, 21, 22, 23, 24, 25, OV_VTYPE_BINARY, OV_VTYPE_DATETIME};
  for (PRUint16 type : types) {
    nsCOMPtr<nsIVariant> converted;
    if (NS_SUCCEEDED(gUtils->ConvertToType(value, type, getter_AddRefs(converted)))) {
      if (!converted) __builtin_trap();
      nsCString printed;
      gUtils->ToString(converted, printed);
    }
  }

  nsCOMPtr<nsIVariant> binary;
  if (NS_SUCCEEDED(gUtils->ConvertToType(value, OV_VTYPE_BINARY, getter_AddRefs(binary)))) {
    std::string bytes = BytesOf(binary);
    nsCString base64;
    if (NS_FAILED(gUtils->ToString(binary, base64))) __builtin_trap();
    // The printed text goes into a fresh variant, so the second decoding depends on the Base64
    // alone and not on anything kept by the first value.
    nsCOMPtr<nsIWritableVariant> again = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    again->SetAsAUTF8String(base64);
    nsCOMPtr<nsIVariant> back;
    if (NS_FAILED(gUtils->ConvertToType(again, OV_VTYPE_BINARY, getter_AddRefs(back)))) __builtin_trap();
    if (BytesOf(back) != bytes) __builtin_trap();
  }

  // Comparing a text with itself gives 0; with its own prefix, 1.
  PRInt16 order = 9;
  // The start value 9 is no valid order, so a Compare that succeeds without writing its result is
  // caught too.
  if (NS_FAILED(gUtils->Compare(value, value, &order)) || order != 0) __builtin_trap();
  return 0;
}
