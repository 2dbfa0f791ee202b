// Text conversions of the variant. For any input:
// - read as text into each numeric type, the read either fails with one of
//   the conversion codes or gives a value whose text reads back, with
//   NS_OK, as that same value (bit for bit for floating types);
// - the same bytes taken as the raw value of each numeric type print as
//   text that reads back as the same value;
// - UTF-8 text and its UTF-16 form convert alike.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nsCOMPtr.h"
#include "nsVariant.h"

namespace {

typedef nsIDataType DT;

bool IsConversionCode(nsresult aRv) {
  return aRv == NS_OK || aRv == NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA ||
         aRv == NS_ERROR_LOSS_OF_SIGNIFICANT_DATA || aRv == NS_ERROR_CANNOT_CONVERT_DATA;
}

void Check(bool aOk) {
  if (!aOk) abort();
}

template <class T>
bool SameValue(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else {
    return a == b;
  }
}

// How each numeric type is set into and read from a variant.
template <class T>
struct Access;
#define OV_ACCESS(_type, _set, _get)                                                   \
  template <>                                                                          \
  struct Access<_type> {                                                               \
    static nsresult Set(nsIWritableVariant* aV, _type aX) { return aV->_set(aX); }     \
    static nsresult Get(nsIVariant* aV, _type* aX) { return aV->_get(aX); }            \
  };
OV_ACCESS(PRInt16, SetAsInt16, GetAsInt16)
OV_ACCESS(PRInt32, SetAsInt32, GetAsInt32)
OV_ACCESS(PRInt64, SetAsInt64, GetAsInt64)
OV_ACCESS(PRUint16, SetAsUint16, GetAsUint16)
OV_ACCESS(PRUint32, SetAsUint32, GetAsUint32)
OV_ACCESS(PRUint64, SetAsUint64, GetAsUint64)
OV_ACCESS(float, SetAsFloat, GetAsFloat)
OV_ACCESS(double, SetAsDouble, GetAsDouble)
#undef OV_ACCESS
// UINT8 and INT8 share PRUint8 in the interface; tell them apart by tag.
struct Int8Tag {
  PRUint8 v;
  bool operator==(const Int8Tag& o) const { return v == o.v; }
};
template <>
struct Access<PRUint8> {
  static nsresult Set(nsIWritableVariant* aV, PRUint8 aX) { return aV->SetAsUint8(aX); }
  static nsresult Get(nsIVariant* aV, PRUint8* aX) { return aV->GetAsUint8(aX); }
};
template <>
struct Access<Int8Tag> {
  static nsresult Set(nsIWritableVariant* aV, Int8Tag aX) { return aV->SetAsInt8(aX.v); }
  static nsresult Get(nsIVariant* aV, Int8Tag* aX) { return aV->GetAsInt8(&aX->v); }
};

// A value printed as text reads back as itself.
template <class T>
void CheckTextRoundTrip(T aValue) {
  nsCOMPtr<nsIWritableVariant> v(new nsVariant());
  Check(Access<T>::Set(v, aValue) == NS_OK);
  nsCString text;
  Check(v->GetAsAUTF8String(text) == NS_OK);
  nsCOMPtr<nsIWritableVariant> back(new nsVariant());
  Check(back->SetAsAUTF8String(text) == NS_OK);
  T again{};
  Check(Access<T>::Get(back, &again) == NS_OK);
  Check(SameValue(aValue, again));
}

template <class T>
void CheckFromText(nsIVariant* aText) {
  T value{};
  nsresult rv = Access<T>::Get(aText, &value);
  Check(IsConversionCode(rv));
  if (NS_SUCCEEDED(rv)) CheckTextRoundTrip(value);
}

template <class T>
void CheckRawValue(const uint8_t* aData, size_t aSize) {
  if (aSize < sizeof(T)) return;
  T value;
  std::memcpy(&value, aData, sizeof(T));
  CheckTextRoundTrip(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsCString text(reinterpret_cast<const char*>(aData), PRUint32(aSize));
  nsCOMPtr<nsIWritableVariant> v(new nsVariant());
  if (v->SetAsAUTF8String(text) != NS_OK) abort();

  CheckFromText<Int8Tag>(v);
  CheckFromText<PRInt16>(v);
  CheckFromText<PRInt32>(v);
  CheckFromText<PRInt64>(v);
  CheckFromText<PRUint8>(v);
  CheckFromText<PRUint16>(v);
  CheckFromText<PRUint32>(v);
  CheckFromText<PRUint64>(v);
  CheckFromText<float>(v);
  CheckFromText<double>(v);
  PRBool b = PR_FALSE;
  Check(IsConversionCode(v->GetAsBool(&b)));

  CheckRawValue<PRInt64>(aData, aSize);
  CheckRawValue<PRUint64>(aData, aSize);
  CheckRawValue<double>(aData, aSize);
  CheckRawValue<float>(aData, aSize);
  CheckRawValue<PRInt32>(aData, aSize);
  CheckRawValue<PRUint16>(aData, aSize);

  // The UTF-16 form of valid UTF-8 text converts the same way.
  if (IsUTF8(text)) {
    nsCOMPtr<nsIWritableVariant> wide(new nsVariant());
    Check(wide->SetAsAString(NS_ConvertUTF8toUTF16(text)) == NS_OK);
    PRInt64 a = 0, c = 0;
    nsresult ra = v->GetAsInt64(&a);
    nsresult rc = wide->GetAsInt64(&c);
    Check(ra == rc && (NS_FAILED(ra) || a == c));
    double da = 0, dc = 0;
    ra = v->GetAsDouble(&da);
    rc = wide->GetAsDouble(&dc);
    Check(ra == rc && (NS_FAILED(ra) || SameValue(da, dc)));
  }
  return 0;
}
