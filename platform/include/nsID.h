// 128-bit interface and class identifiers and their "{8-4-4-4-12}" text form.
#ifndef OV_PLATFORM_NSID_H_
#define OV_PLATFORM_NSID_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "nscore.h"

struct nsID {
  PRUint32 m0;
  PRUint16 m1;
  PRUint16 m2;
  PRUint8 m3[8];

  constexpr bool Equals(const nsID& aOther) const {
    if (std::is_constant_evaluated()) {
      if (m0 != aOther.m0 || m1 != aOther.m1 || m2 != aOther.m2) return false;
      for (int i = 0; i < 8; ++i)
        if (m3[i] != aOther.m3[i]) return false;
      return true;
    }
    // Two words: every QueryInterface compares identifiers.
    std::uint64_t a[2], b[2];
    std::memcpy(a, this, sizeof a);
    std::memcpy(b, &aOther, sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }
  constexpr bool operator==(const nsID& aOther) const { return Equals(aOther); }

  // Accepts the form with or without braces, hex digits in either case.
  // Returns false, leaving *this unchanged, on anything else.
  bool Parse(const char* aText);

  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
  std::string ToString() const;
  static constexpr size_t kStringLength = 38;
  void ToProvidedString(char (&aDest)[kStringLength + 1]) const;
};
static_assert(sizeof(nsID) == 16, "nsID has no padding");


typedef nsID nsIID;
typedef nsID nsCID;
typedef const nsID& REFNSIID;
typedef const nsID& REFNSCID;

struct nsIDHash {
  size_t operator()(const nsID& aId) const noexcept {
    PRUint64 a = (PRUint64(aId.m0) << 32) | (PRUint32(aId.m1) << 16) | aId.m2;
    PRUint64 b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | aId.m3[i];
    return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

// Each interface declares its IID with NS_DECLARE_STATIC_IID_ACCESSOR;
// NS_GET_IID(T) then names it.
#define NS_DECLARE_STATIC_IID_ACCESSOR(the_iid) \
  static constexpr nsIID kIID = the_iid;         \
  static const nsIID& GetIID() { return kIID; }
#define NS_DEFINE_STATIC_IID_ACCESSOR(the_interface, the_iid)
#define NS_GET_IID(T) (T::GetIID())
#define NS_DEFINE_IID(name, value) static constexpr nsIID name = value
#define NS_DEFINE_CID(name, value) static constexpr nsCID name = value

#endif  // OV_PLATFORM_NSID_H_
