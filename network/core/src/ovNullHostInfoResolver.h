// The resolver used for a domain that no component serves: every query
// fails with NS_ERROR_NOT_AVAILABLE. Its reports go through an
// asynchronous proxy of the listener bound to the queue of the thread that
// called Init, so they never arrive inside the call that caused them. One
// thread at a time; the service calls it without holding its lock.
#ifndef OV_NETWORK_CORE_SRC_OVNULLHOSTINFORESOLVER_H_
#define OV_NETWORK_CORE_SRC_OVNULLHOSTINFORESOLVER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHostInfoResolver.h"

class ovNullHostInfoResolver final : public ovIHostInfoResolver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFORESOLVER

  ovNullHostInfoResolver() = default;

 private:
  ~ovNullHostInfoResolver() = default;

  nsCString mName;
  nsCOMPtr<ovIHostInfoResolverListener> mListener;
};

#endif  // OV_NETWORK_CORE_SRC_OVNULLHOSTINFORESOLVER_H_
