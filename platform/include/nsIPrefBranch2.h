// Preference branches with observers. AddObserver(domain, observer, weak)
// makes the observer hear "nsPref:changed" whenever the value of a
// preference whose full name begins with this branch's root followed by
// aDomain changes (set, cleared, deleted, read from a file, locked or
// unlocked). The subject is the branch the observer was added on, the data
// the full name of the preference (UTF-16). With aHoldWeak the observer
// must support weak references and is dropped once it is gone; otherwise it
// is held strongly until removed. Observers run on the thread that made the
// change, with no lock held; adding the same observer for the same domain
// twice keeps one registration.
#ifndef OV_PLATFORM_NSIPREFBRANCH2_H_
#define OV_PLATFORM_NSIPREFBRANCH2_H_

#include "nsIPrefBranch.h"

class nsIObserver;

#define NS_PREFBRANCH_PREFCHANGE_TOPIC_ID "nsPref:changed"

#define NS_IPREFBRANCH2_IID \
  { 0x92298d7b, 0xc563, 0x45e6, { 0xb6, 0x86, 0x6b, 0x24, 0x46, 0xfd, 0x6d, 0xc2 } }
#define NS_IPREFBRANCHINTERNAL_IID \
  { 0xd2419f1a, 0xfb51, 0x4fd6, { 0xb4, 0x54, 0xaf, 0x97, 0x5d, 0x07, 0x4e, 0xf5 } }

class nsIPrefBranch2 : public nsIPrefBranch {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFBRANCH2_IID)

  // NS_ERROR_INVALID_ARG for a weak observer that does not support weak
  // references.
  NS_IMETHOD AddObserver(const char* aDomain, nsIObserver* aObserver, PRBool aHoldWeak) = 0;
  // NS_ERROR_FAILURE when the observer is not registered for aDomain here.
  NS_IMETHOD RemoveObserver(const char* aDomain, nsIObserver* aObserver) = 0;
};

// The older name of the same interface; every branch answers both.
class nsIPrefBranchInternal : public nsIPrefBranch2 {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFBRANCHINTERNAL_IID)
};

#define NS_DECL_NSIPREFBRANCH2                                                                   \
  NS_IMETHOD AddObserver(const char* aDomain, nsIObserver* aObserver, PRBool aHoldWeak) override; \
  NS_IMETHOD RemoveObserver(const char* aDomain, nsIObserver* aObserver) override;

#endif  // OV_PLATFORM_NSIPREFBRANCH2_H_
