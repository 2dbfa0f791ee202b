// Fresh bencoded components and their serialized bytes, for the tests.
#ifndef OV_TESTS_CORE_SRC_BENCODEDTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_BENCODEDTESTSUPPORT_H_

#include <string>

#include "CoreValueTestSupport.h"
#include "core/src/ovBencodedDictionaryMutable.h"
#include "core/src/ovBencodedListMutable.h"

namespace corevalues {

inline nsCOMPtr<ovIBencodedDictionaryMutable> NewDict() { return new ovBencodedDictionaryMutable(); }
inline nsCOMPtr<ovIBencodedListMutable> NewList() { return new ovBencodedListMutable(); }

inline nsCOMPtr<ovIBencodedDictionary> Reader(ovIBencodedDictionaryMutable* aDict) { return do_QueryInterface(aDict); }
inline nsCOMPtr<ovIBencodedList> Reader(ovIBencodedListMutable* aList) { return do_QueryInterface(aList); }

template <class T>
std::string Serialized(T* aValue) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(aValue->Serialize(getter_AddRefs(stream)), NS_OK);
  return ReadAll(stream);
}
inline std::string Bytes(ovIBencodedDictionary* aDict) { return Serialized(aDict); }
inline std::string Bytes(ovIBencodedList* aList) { return Serialized(aList); }
inline std::string Bytes(ovIBencodedDictionaryMutable* aDict) { return Serialized(Reader(aDict).get()); }
inline std::string Bytes(ovIBencodedListMutable* aList) { return Serialized(Reader(aList).get()); }

}  // namespace corevalues

#endif  // OV_TESTS_CORE_SRC_BENCODEDTESTSUPPORT_H_
