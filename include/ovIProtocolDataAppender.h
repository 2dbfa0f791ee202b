// Adds every data-protocol plug-in's information to a list of resources,
// one after another, as a background process,
// `@ovelandi/protocol/data-appender;1` (a new instance per use). Call Run
// with the resources first; the control operations then go to its process
// runner (NS_ERROR_NOT_INITIALIZED before Run). The first resource a
// plug-in fails on cancels the run with that failure. Progress goes to the
// sinks once per resource done (item: the resource, current: the count;
// the total is unknown). Any thread.
#ifndef OV_INCLUDE_OVIPROTOCOLDATAAPPENDER_H_
#define OV_INCLUDE_OVIPROTOCOLDATAAPPENDER_H_

#include "ovIBackgroundProcessControl.h"

class nsISimpleEnumerator;

#define OV_PROTOCOLDATAAPPENDER_CONTRACTID "@ovelandi/protocol/data-appender;1"
#define OV_PROTOCOLDATAAPPENDER_CID \
  { 0xcf2081c1, 0x47e3, 0x468b, { 0x87, 0xc6, 0xef, 0xb2, 0x4e, 0xee, 0x6d, 0xbc } }

#define OV_IPROTOCOLDATAAPPENDER_IID \
  { 0x6ca920c1, 0xf0c1, 0x4823, { 0x99, 0xd7, 0x93, 0x2e, 0x53, 0xd1, 0x5f, 0xd9 } }

class ovIProtocolDataAppender : public ovIBackgroundProcessControl {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROTOCOLDATAAPPENDER_IID)

  NS_IMETHOD Run(nsISimpleEnumerator* aResources) = 0;
};

#define OV_DECL_OVIPROTOCOLDATAAPPENDER NS_IMETHOD Run(nsISimpleEnumerator* aResources) override;

#endif  // OV_INCLUDE_OVIPROTOCOLDATAAPPENDER_H_
