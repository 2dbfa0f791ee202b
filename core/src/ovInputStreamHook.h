// Input Stream Hook (see ovIInputStreamHook.h).
#ifndef OV_CORE_SRC_OVINPUTSTREAMHOOK_H_
#define OV_CORE_SRC_OVINPUTSTREAMHOOK_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "ovIInputStreamHook.h"

class ovInputStreamHook final : public ovIInputStreamHook {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  OV_DECL_OVIINPUTSTREAMHOOK

  ovInputStreamHook() = default;

 private:
  ~ovInputStreamHook() = default;

  // Writes the whole chunk, again and again while the stream takes part.
  static nsresult WriteAll(nsIOutputStream* aStream, const char* aBuf, PRUint32 aCount);

  nsCOMPtr<nsIInputStream> mBaseStream;
  std::vector<nsCOMPtr<nsIOutputStream>> mHookedStreams;
};

#endif  // OV_CORE_SRC_OVINPUTSTREAMHOOK_H_
