// Bytes moving one way over one channel: totals since creation (or since
// the seed of Init) and a per-second history of the last ten seconds up
// to the newest sample. Every sample has payload bytes (block data) and
// overhead bytes (all else on the wire); the kind of a read chooses:
// 0 both, 1 overhead, 2 payload.
//
// GetRate sums the history's seconds in (reference − interval, reference]
// and divides by the interval; reference 0 is the newest sample's second,
// 1 the engine clock's current second. A sample ten or more seconds older
// than the newest still counts in the totals but not in the history.
//
// The object takes no lock: its owner serialises AddData with the reads.
#ifndef OV_INCLUDE_OVIBTSTATISTICS_H_
#define OV_INCLUDE_OVIBTSTATISTICS_H_

#include "nsISupports.h"

#include <prtime.h>

#define OV_IBTSTATISTICS_IID \
  { 0xcda86d4c, 0x4ee5, 0x4220, { 0x85, 0xeb, 0x9e, 0x71, 0x67, 0xba, 0xe6, 0xa9 } }

class ovIBTStatistics : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTSTATISTICS_IID)

  enum : PRUint32 { KIND_ALL = 0, KIND_OVERHEAD = 1, KIND_PAYLOAD = 2 };
  enum : PRUint32 { REFERENCE_NEWEST = 0, REFERENCE_NOW = 1 };

  NS_IMETHOD GetRate(PRUint32 aInterval, PRUint32 aKind, PRUint32 aReference, PRUint32* _retval) = 0;
  NS_IMETHOD GetTotal(PRUint32 aKind, PRUint64* _retval) = 0;
  // Seeds the totals; the history stays.
  NS_IMETHOD Init(PRInt64 aPayloadTotal, PRUint32 aOverheadTotal) = 0;
  NS_IMETHOD Reset() = 0;
  // aTime in platform microseconds.
  NS_IMETHOD AddData(PRTime aTime, PRUint32 aPayload, PRUint32 aOverhead) = 0;
};

#define OV_DECL_OVIBTSTATISTICS                                                                  \
  NS_IMETHOD GetRate(PRUint32 aInterval, PRUint32 aKind, PRUint32 aReference, PRUint32* _retval) \
      override;                                                                                  \
  NS_IMETHOD GetTotal(PRUint32 aKind, PRUint64* _retval) override;                               \
  NS_IMETHOD Init(PRInt64 aPayloadTotal, PRUint32 aOverheadTotal) override;                      \
  NS_IMETHOD Reset() override;                                                                   \
  NS_IMETHOD AddData(PRTime aTime, PRUint32 aPayload, PRUint32 aOverhead) override;

#endif  // OV_INCLUDE_OVIBTSTATISTICS_H_
