// The HTTP server's handler tables (see ovIHttpServerEventSink.h). Each
// table has its own lock; handlers are called with neither held.
#ifndef OV_HTTP_SRC_OVHTTPSERVEREVENTSINK_H_
#define OV_HTTP_SRC_OVHTTPSERVEREVENTSINK_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIHttpServerEventSink.h"

class ovHttpServerEventSink final : public ovIHttpServerEventSink {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVEREVENTSINK

  ovHttpServerEventSink() = default;

  // The first query pair of a request URI: the text after the first "?" up
  // to "=", and from there up to "&" or the end; a missing part is empty.
  static void SplitQuery(const nsACString& aURI, nsACString& aName, nsACString& aValue);
  // The path of a request URI without its leading "/" and its query.
  static void PathName(const nsACString& aURI, nsACString& aName);

 private:
  ~ovHttpServerEventSink() override = default;
  typedef std::map<std::string, nsCOMPtr<ovIHttpServerRequestHandler>> Table;
  // The plain handler of (method, name), else the keyed one of (method,
  // name, value); null when neither is registered.
  already_AddRefed<ovIHttpServerRequestHandler> Find(const nsACString& aMethod, const nsACString& aName,
                                                     const nsACString& aValue);

  ovMutex mPlainLock;
  Table mPlain OV_GUARDED_BY(mPlainLock);
  ovMutex mKeyedLock;
  Table mKeyed OV_GUARDED_BY(mKeyedLock);
};

#endif  // OV_HTTP_SRC_OVHTTPSERVEREVENTSINK_H_
