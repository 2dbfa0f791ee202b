/*
 * Keeps the option values in an array and generates a getter and setter for each from one macro
 * list. The enum, the unset table and the accessors expand that same list, so an option has the
 * same slot in all three. Setters store straight into the slot, while getters go through Get,
 * which turns an unset value into an error.
 */
#include "p2p/mfp/base/ovMFPConfig.h"

#include <cstring>

#include "nsCOMPtr.h"
#include "nsDebug.h"

#define OV_LOG_MODULE "mfp"

namespace {

// The unset value of each option, in slot order.
constexpr PRInt32 kUnset[] = {
#define OV_MFPCONFIG_UNSET(_name, _unset) _unset,
    OV_MFPCONFIG_OPTIONS(OV_MFPCONFIG_UNSET)
#undef OV_MFPCONFIG_UNSET
};
static_assert(sizeof(kUnset) / sizeof(kUnset[0]) == 16, "sixteen options");

}  // namespace

NS_IMPL_ISUPPORTS(ovMFPConfig, ovIMFPConfig)

ovMFPConfig::ovMFPConfig() { memcpy(mValues, kUnset, sizeof(mValues)); }

// Leaves *aValue alone when the option is unset. With an unset value of -1 a stored 0 is
// unavailable; with an unset value of 0 a stored -5 is returned.
nsresult ovMFPConfig::Get(Option aOption, PRInt32* aValue) const {
  NS_ENSURE_TRUE_LOGGED(aValue, "aValue", NS_ERROR_NULL_POINTER);
  PRInt32 value = mValues[aOption];
  // -1 options are unset at 0 and below; 0 options only at exactly 0.
  bool unset = kUnset[aOption] < 0 ? value <= 0 : value == 0;
  if (unset) return NS_ERROR_NOT_AVAILABLE;
  *aValue = value;
  return NS_OK;
}

NS_IMETHODIMP ovMFPConfig::Clone(ovIMFPConfig** aClone) {
  NS_ENSURE_TRUE_LOGGED(aClone, "aClone", NS_ERROR_NULL_POINTER);
  ovMFPConfig* clone = new ovMFPConfig();
  // Copies the raw slots, so unset options stay unset in the clone.
  memcpy(clone->mValues, mValues, sizeof(mValues));
  NS_ADDREF(*aClone = clone);
  return NS_OK;
}

// A setter takes any number; storing the unset value clears the option again.
#define OV_MFPCONFIG_ACCESSORS(_name, _unset)                                                         \
  NS_IMETHODIMP ovMFPConfig::Get##_name(PRInt32* aValue) { return Get(e##_name, aValue); }          \
  NS_IMETHODIMP ovMFPConfig::Set##_name(PRInt32 aValue) {                                           \
    mValues[e##_name] = aValue;                                                                     \
    return NS_OK;                                                                                   \
  }
OV_MFPCONFIG_OPTIONS(OV_MFPCONFIG_ACCESSORS)
#undef OV_MFPCONFIG_ACCESSORS
