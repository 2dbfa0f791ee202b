// Something that runs for a while on behalf of a caller (a channel's load,
// a pump's read). Cancel(status) ends it with a failure status that the
// observer receives in OnStopRequest; Suspend/Resume pause and go on (they
// nest). Status is NS_OK while all is well.
#ifndef OV_PLATFORM_NSIREQUEST_H_
#define OV_PLATFORM_NSIREQUEST_H_

#include "nsISupports.h"
#include "nsString.h"

class nsILoadGroup;

typedef PRUint32 nsLoadFlags;

#define NS_IREQUEST_IID \
  { 0xacd4a9c1, 0x3758, 0x45e2, { 0x80, 0xb2, 0x18, 0x78, 0xfe, 0x69, 0x1b, 0x4f } }

class nsIRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IREQUEST_IID)

  enum : nsLoadFlags {
    LOAD_NORMAL = 0,
    LOAD_BACKGROUND = 1 << 0,
    INHIBIT_CACHING = 1 << 7,
    INHIBIT_PERSISTENT_CACHING = 1 << 8,
    LOAD_BYPASS_CACHE = 1 << 9,
    LOAD_FROM_CACHE = 1 << 10,
    VALIDATE_ALWAYS = 1 << 11,
    VALIDATE_NEVER = 1 << 12,
    VALIDATE_ONCE_PER_SESSION = 1 << 13
  };

  NS_IMETHOD GetName(nsACString& aName) = 0;
  NS_IMETHOD IsPending(PRBool* aResult) = 0;
  NS_IMETHOD GetStatus(nsresult* aStatus) = 0;
  NS_IMETHOD Cancel(nsresult aStatus) = 0;
  NS_IMETHOD Suspend() = 0;
  NS_IMETHOD Resume() = 0;
  NS_IMETHOD GetLoadGroup(nsILoadGroup** aLoadGroup) = 0;
  NS_IMETHOD SetLoadGroup(nsILoadGroup* aLoadGroup) = 0;
  NS_IMETHOD GetLoadFlags(nsLoadFlags* aLoadFlags) = 0;
  NS_IMETHOD SetLoadFlags(nsLoadFlags aLoadFlags) = 0;
};

#define NS_DECL_NSIREQUEST                                        \
  NS_IMETHOD GetName(nsACString& aName) override;                 \
  NS_IMETHOD IsPending(PRBool* aResult) override;                 \
  NS_IMETHOD GetStatus(nsresult* aStatus) override;               \
  NS_IMETHOD Cancel(nsresult aStatus) override;                   \
  NS_IMETHOD Suspend() override;                                  \
  NS_IMETHOD Resume() override;                                   \
  NS_IMETHOD GetLoadGroup(nsILoadGroup** aLoadGroup) override;    \
  NS_IMETHOD SetLoadGroup(nsILoadGroup* aLoadGroup) override;     \
  NS_IMETHOD GetLoadFlags(nsLoadFlags* aLoadFlags) override;      \
  NS_IMETHOD SetLoadFlags(nsLoadFlags aLoadFlags) override;

#endif  // OV_PLATFORM_NSIREQUEST_H_
