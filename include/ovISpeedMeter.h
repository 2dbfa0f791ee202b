// A transfer-rate meter, `@ovelandi/network/speedmeter;1`: byte counts go
// in (AddBytes), a rate in bytes per second and a time estimate come out.
// Each meter has its own lock; every method may be called from any thread.
// The rate is unavailable (NS_ERROR_NOT_AVAILABLE, the class-not-available
// code 0x80040111) until more samples than the minimum have been taken.
#ifndef OV_INCLUDE_OVISPEEDMETER_H_
#define OV_INCLUDE_OVISPEEDMETER_H_

#include "nsISupports.h"

#define OV_SPEEDMETER_CONTRACTID "@ovelandi/network/speedmeter;1"
#define OV_ISPEEDMETER_IID \
  { 0x3b0d7c1e, 0x58a4, 0x4d9f, { 0x8e, 0x21, 0x6c, 0x4f, 0x90, 0x1a, 0x7b, 0x35 } }

// Kinds of AddBytes.
#define OV_SPEEDMETER_GROWING_TOTAL 1
#define OV_SPEEDMETER_SHRINKING_TOTAL 2
#define OV_SPEEDMETER_INCREMENT 3

class ovISpeedMeter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISPEEDMETER_IID)
  NS_IMETHOD GetSpeed(PRUint64* aSpeed) = 0;
  // Milliseconds for aBytes at the current rate, at most 0xFFFFFFFF.
  NS_IMETHOD GetTimeToTransfer(PRUint64 aBytes, PRUint32* aMilliseconds) = 0;
  NS_IMETHOD GetWindow(PRInt32* aWindow) = 0;
  NS_IMETHOD SetWindow(PRInt32 aWindow) = 0;
  NS_IMETHOD GetMinSamples(PRInt32* aMinSamples) = 0;
  NS_IMETHOD SetMinSamples(PRInt32 aMinSamples) = 0;
  // Starts a period at aStartValue; samples taken so far stay.
  NS_IMETHOD Reset(PRInt64 aStartValue) = 0;
  NS_IMETHOD AddBytes(PRInt64 aValue, PRUint16 aKind) = 0;
};

#define OV_DECL_OVISPEEDMETER                                                      \
  NS_IMETHOD GetSpeed(PRUint64* aSpeed) override;                                  \
  NS_IMETHOD GetTimeToTransfer(PRUint64 aBytes, PRUint32* aMilliseconds) override; \
  NS_IMETHOD GetWindow(PRInt32* aWindow) override;                                 \
  NS_IMETHOD SetWindow(PRInt32 aWindow) override;                                  \
  NS_IMETHOD GetMinSamples(PRInt32* aMinSamples) override;                         \
  NS_IMETHOD SetMinSamples(PRInt32 aMinSamples) override;                          \
  NS_IMETHOD Reset(PRInt64 aStartValue) override;                                  \
  NS_IMETHOD AddBytes(PRInt64 aValue, PRUint16 aKind) override;

#endif  // OV_INCLUDE_OVISPEEDMETER_H_
