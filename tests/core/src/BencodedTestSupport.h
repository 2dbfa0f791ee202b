// Fresh bencoded components and their serialized bytes, for the tests.
#ifndef OV_TESTS_CORE_SRC_BENCODEDTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_BENCODEDTESTSUPPORT_H_

#include <string>

#include "CoreValueTestSupport.h"
#include "core/src/ovBencodedDictionaryMutable.h"
#include "core/src/ovBencodedListMutable.h"

namespace corevalues {

// The nsCOMPtr in the return type takes the first reference to the new object, so no caller has to
// add or release one by hand.
inline nsCOMPtr<ovIBencodedDictionaryMutable> NewDict() { return new ovBencodedDictionaryMutable(); }
inline nsCOMPtr<ovIBencodedListMutable> NewList() { return new ovBencodedListMutable(); }

// The mutable interface and the reading one are separate, so this queries the same object for its
// reading side. A null argument gives a null result.
inline nsCOMPtr<ovIBencodedDictionary> Reader(ovIBencodedDictionaryMutable* aDict) { return do_QueryInterface(aDict); }
inline nsCOMPtr<ovIBencodedList> Reader(ovIBencodedListMutable* aList) { return do_QueryInterface(aList); }

// Works for anything with a Serialize that hands out a stream. A failing Serialize only marks the
// test as failed; if the stream is then still null, ReadAll returns an empty string.
template <class T>
std::string Serialized(T* aValue) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(aValue->Serialize(getter_AddRefs(stream)), NS_OK);
  return ReadAll(stream);
}
inline std::string Bytes(ovIBencodedDictionary* aDict) { return Serialized(aDict); }
inline std::string Bytes(ovIBencodedList* aList) { return Serialized(aList); }
// The temporary that Reader returns lives until the whole expression ends, so the raw pointer
// stays valid while Serialized uses it.
inline std::string Bytes(ovIBencodedDictionaryMutable* aDict) { return Serialized(Reader(aDict).get()); }
inline std::string Bytes(ovIBencodedListMutable* aList) { return Serialized(Reader(aList).get()); }

// A dictionary of another implementation than ours: every call goes to
// a dictionary of ours behind it.
namespace {
class ForwardingDictionary final : public ovIBencodedDictionary {
 public:
  NS_DECL_ISUPPORTS
  explicit ForwardingDictionary(ovIBencodedDictionary* aInner) : mInner(aInner) {}
// Each use overrides one getter that takes a key and one out parameter, and passes the inner
// result code back unchanged. OV_FORWARD_(GetBool, PRBool*) becomes GetBool(const nsACString&
// aKey, PRBool* aOut).
#define OV_FORWARD_(_name, _type) \
  NS_IMETHOD _name(const nsACString& aKey, _type aOut) override { return mInner->_name(aKey, aOut); }
  OV_FORWARD_(GetReserved1, void*)
  OV_FORWARD_(GetBool, PRBool*)
  OV_FORWARD_(GetString, nsACString&)
  OV_FORWARD_(GetUint8, PRUint8*)
  OV_FORWARD_(GetInt16, PRInt16*)
  OV_FORWARD_(GetUint16, PRUint16*)
  OV_FORWARD_(GetInt32, PRInt32*)
  OV_FORWARD_(GetUint32, PRUint32*)
  OV_FORWARD_(GetInt64, PRInt64*)
  OV_FORWARD_(GetUint64, PRUint64*)
  OV_FORWARD_(GetDateTime, ovIDateTime**)
  OV_FORWARD_(GetTime, PRTime*)
  OV_FORWARD_(GetBinary, nsIStorageStream**)
  OV_FORWARD_(GetReserved2, void*)
  OV_FORWARD_(GetList, ovIBencodedList**)
  OV_FORWARD_(GetDictionary, ovIBencodedDictionary**)
  OV_FORWARD_(GetValueType, PRUint32*)
#undef OV_FORWARD_
  NS_IMETHOD Serialize(nsIInputStream** aStream) override { return mInner->Serialize(aStream); }

 private:
  // Private, so that only Release can delete the object; it has to be made with new.
  ~ForwardingDictionary() = default;
  // Keeps the inner dictionary alive. It must not be null, since the getters use it unchecked.
  nsCOMPtr<ovIBencodedDictionary> mInner;
};
// Interface queries are answered here and not forwarded, so asking this object for the mutable
// interface fails even when the inner dictionary has it.
NS_IMPL_ISUPPORTS(ForwardingDictionary, ovIBencodedDictionary)
}  // namespace

}  // namespace corevalues

#endif  // OV_TESTS_CORE_SRC_BENCODEDTESTSUPPORT_H_
