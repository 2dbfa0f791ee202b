// A bidirectional byte transport whose two directions are opened as
// streams. OPEN_BLOCKING makes the returned stream blocking; OPEN_UNBUFFERED
// asks for the transport's own stream instead of a pipe fed by a copy.
// Segment size and count 0 take the implementation's defaults. Close(reason)
// closes both directions; a success reason means a normal end.
#ifndef OV_PLATFORM_NSITRANSPORT_H_
#define OV_PLATFORM_NSITRANSPORT_H_

#include "nsISupports.h"

class nsIEventTarget;
class nsIInputStream;
class nsIOutputStream;
class nsITransportEventSink;

#define NS_ITRANSPORT_IID \
  { 0x42cc6cab, 0xbeb9, 0x452f, { 0x87, 0x1b, 0x01, 0x1a, 0xc7, 0xb7, 0x24, 0x96 } }

class nsITransport : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ITRANSPORT_IID)
  enum : PRUint32 { OPEN_BLOCKING = 1, OPEN_UNBUFFERED = 2 };

  NS_IMETHOD OpenInputStream(PRUint32 aFlags, PRUint32 aSegmentSize, PRUint32 aSegmentCount,
                             nsIInputStream** _retval) = 0;
  NS_IMETHOD OpenOutputStream(PRUint32 aFlags, PRUint32 aSegmentSize, PRUint32 aSegmentCount,
                              nsIOutputStream** _retval) = 0;
  NS_IMETHOD Close(nsresult aReason) = 0;
  NS_IMETHOD SetEventSink(nsITransportEventSink* aSink, nsIEventTarget* aEventTarget) = 0;
};

#define NS_DECL_NSITRANSPORT                                                                         \
  NS_IMETHOD OpenInputStream(PRUint32 aFlags, PRUint32 aSegmentSize, PRUint32 aSegmentCount,         \
                             nsIInputStream** _retval) override;                                     \
  NS_IMETHOD OpenOutputStream(PRUint32 aFlags, PRUint32 aSegmentSize, PRUint32 aSegmentCount,        \
                              nsIOutputStream** _retval) override;                                   \
  NS_IMETHOD Close(nsresult aReason) override;                                                       \
  NS_IMETHOD SetEventSink(nsITransportEventSink* aSink, nsIEventTarget* aEventTarget) override;

#endif  // OV_PLATFORM_NSITRANSPORT_H_
