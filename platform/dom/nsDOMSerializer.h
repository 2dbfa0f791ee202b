// The XMLSerializer over libxml2 (see nsIDOMSerializer.h).
#ifndef OV_PLATFORM_DOM_NSDOMSERIALIZER_H_
#define OV_PLATFORM_DOM_NSDOMSERIALIZER_H_

#include "nsIDOMSerializer.h"

class nsDOMSerializer final : public nsIDOMSerializer {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDOMSERIALIZER

  nsDOMSerializer() = default;

 private:
  ~nsDOMSerializer() = default;
};

#endif  // OV_PLATFORM_DOM_NSDOMSERIALIZER_H_
