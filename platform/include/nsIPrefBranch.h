// A view of the preference tree under a root ("" for the whole tree,
// "ovelandi." for the branch of that name). Names given to a branch are
// relative to its root. A preference has one type, fixed by its default
// when it has one; its value is the user value when set (and not locked),
// else the default.
//
// Errors: a preference that does not exist gives NS_ERROR_UNEXPECTED, so
// callers can fall back to their own default; one of another type gives
// NS_ERROR_CANNOT_CONVERT_DATA, also on setting a value whose type differs
// from the default's. Char values are UTF-8; *aResult strings are freed
// with nsMemory.
#ifndef OV_PLATFORM_NSIPREFBRANCH_H_
#define OV_PLATFORM_NSIPREFBRANCH_H_

#include "nsISupports.h"

#define NS_IPREFBRANCH_IID \
  { 0xc3cd58a1, 0x75d2, 0x4eb3, { 0xb4, 0x46, 0xbc, 0xb6, 0x2d, 0x32, 0xed, 0x7d } }

class nsIPrefBranch : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFBRANCH_IID)

  enum : PRInt32 { PREF_INVALID = 0, PREF_STRING = 32, PREF_INT = 64, PREF_BOOL = 128 };

  NS_IMETHOD GetRoot(char** aRoot) = 0;
  // PREF_INVALID for a preference that does not exist (not an error).
  NS_IMETHOD GetPrefType(const char* aPrefName, PRInt32* aResult) = 0;
  NS_IMETHOD GetBoolPref(const char* aPrefName, PRBool* aResult) = 0;
  NS_IMETHOD SetBoolPref(const char* aPrefName, PRBool aValue) = 0;
  NS_IMETHOD GetCharPref(const char* aPrefName, char** aResult) = 0;
  NS_IMETHOD SetCharPref(const char* aPrefName, const char* aValue) = 0;
  NS_IMETHOD GetIntPref(const char* aPrefName, PRInt32* aResult) = 0;
  NS_IMETHOD SetIntPref(const char* aPrefName, PRInt32 aValue) = 0;
  // Typed values over string preferences: nsILocalFile/nsIFile (the native
  // path) and nsISupportsString (the UTF-8 text as UTF-16). Other IIDs give
  // NS_NOINTERFACE.
  NS_IMETHOD GetComplexValue(const char* aPrefName, REFNSIID aType, void** aValue) = 0;
  NS_IMETHOD SetComplexValue(const char* aPrefName, REFNSIID aType, nsISupports* aValue) = 0;
  // Removing a user value that is not there succeeds.
  NS_IMETHOD ClearUserPref(const char* aPrefName) = 0;
  // A locked preference reads its default; user values stay stored but
  // hidden. Locking needs a default (NS_ERROR_UNEXPECTED otherwise).
  NS_IMETHOD LockPref(const char* aPrefName) = 0;
  NS_IMETHOD PrefHasUserValue(const char* aPrefName, PRBool* aResult) = 0;
  NS_IMETHOD PrefIsLocked(const char* aPrefName, PRBool* aResult) = 0;
  NS_IMETHOD UnlockPref(const char* aPrefName) = 0;
  // Removes every preference named aStartingAt or beginning with it
  // (followed by "." when aStartingAt does not end in one), defaults too.
  NS_IMETHOD DeleteBranch(const char* aStartingAt) = 0;
  // Names (relative to this branch) of the existing preferences beginning
  // with aStartingAt, sorted; the array and its strings freed with
  // NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY.
  NS_IMETHOD GetChildList(const char* aStartingAt, PRUint32* aCount, char*** aChildArray) = 0;
  // Clears the user values of every preference beginning with aStartingAt.
  NS_IMETHOD ResetBranch(const char* aStartingAt) = 0;
};

#define NS_DECL_NSIPREFBRANCH                                                                     \
  NS_IMETHOD GetRoot(char** aRoot) override;                                                      \
  NS_IMETHOD GetPrefType(const char* aPrefName, PRInt32* aResult) override;                       \
  NS_IMETHOD GetBoolPref(const char* aPrefName, PRBool* aResult) override;                        \
  NS_IMETHOD SetBoolPref(const char* aPrefName, PRBool aValue) override;                          \
  NS_IMETHOD GetCharPref(const char* aPrefName, char** aResult) override;                         \
  NS_IMETHOD SetCharPref(const char* aPrefName, const char* aValue) override;                     \
  NS_IMETHOD GetIntPref(const char* aPrefName, PRInt32* aResult) override;                        \
  NS_IMETHOD SetIntPref(const char* aPrefName, PRInt32 aValue) override;                          \
  NS_IMETHOD GetComplexValue(const char* aPrefName, REFNSIID aType, void** aValue) override;      \
  NS_IMETHOD SetComplexValue(const char* aPrefName, REFNSIID aType, nsISupports* aValue) override; \
  NS_IMETHOD ClearUserPref(const char* aPrefName) override;                                       \
  NS_IMETHOD LockPref(const char* aPrefName) override;                                            \
  NS_IMETHOD PrefHasUserValue(const char* aPrefName, PRBool* aResult) override;                   \
  NS_IMETHOD PrefIsLocked(const char* aPrefName, PRBool* aResult) override;                       \
  NS_IMETHOD UnlockPref(const char* aPrefName) override;                                          \
  NS_IMETHOD DeleteBranch(const char* aStartingAt) override;                                      \
  NS_IMETHOD GetChildList(const char* aStartingAt, PRUint32* aCount, char*** aChildArray) override; \
  NS_IMETHOD ResetBranch(const char* aStartingAt) override;

#endif  // OV_PLATFORM_NSIPREFBRANCH_H_
