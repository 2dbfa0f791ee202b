// A piece of work a thread runs: the body of an nsIThread, or anything else
// handed to another thread to run.
#ifndef OV_PLATFORM_NSIRUNNABLE_H_
#define OV_PLATFORM_NSIRUNNABLE_H_

#include "nsISupports.h"

#define NS_IRUNNABLE_IID \
  { 0x743256e0, 0xef22, 0x4db9, { 0x91, 0xea, 0x61, 0xd4, 0xaf, 0x5d, 0x3c, 0xbc } }

class nsIRunnable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRUNNABLE_IID)

  NS_IMETHOD Run() = 0;
};

#define NS_DECL_NSIRUNNABLE NS_IMETHOD Run() override;

#endif  // OV_PLATFORM_NSIRUNNABLE_H_
