// The MFP configuration, `@ovelandi/mfp/config;1` (a new object per
// creation): sixteen signed 32-bit options, in milliseconds where they are
// times. A setter stores any value. A getter fails with
// NS_ERROR_NOT_AVAILABLE while its option is unset: options whose unset
// value is -1 while they are 0 or below, the others (ReceiveBuffer,
// SendBufferLimit, HelloDelay, EstablishingTTL, PollTableSize,
// PollTableGrowth) while they are exactly 0. Not thread-safe: the MFP
// service keeps a clone that nobody writes after its Start.
#ifndef OV_INCLUDE_OVIMFPCONFIG_H_
#define OV_INCLUDE_OVIMFPCONFIG_H_

#include "nsISupports.h"

#define OV_MFPCONFIG_CONTRACTID "@ovelandi/mfp/config;1"
#define OV_IMFPCONFIG_IID \
  { 0x5b0e7c41, 0x2f93, 0x4c1d, { 0x8a, 0x6e, 0x13, 0x7d, 0x44, 0xb9, 0x02, 0xe5 } }

#define OV_MFPCONFIG_OPTION(_name)                 \
  NS_IMETHOD Get##_name(PRInt32* aValue) = 0;      \
  NS_IMETHOD Set##_name(PRInt32 aValue) = 0;
#define OV_MFPCONFIG_OPTION_DECL(_name)            \
  NS_IMETHOD Get##_name(PRInt32* aValue) override; \
  NS_IMETHOD Set##_name(PRInt32 aValue) override;

// The options in slot order: (name, unset value).
#define OV_MFPCONFIG_OPTIONS(_x) \
  _x(FlowLinger, -1)             \
  _x(SessionKeepAlive, -1)       \
  _x(SocketKeepAlive, -1)        \
  _x(SilenceTimeout, -1)         \
  _x(IdleTimeout, -1)            \
  _x(ClosingTimeout, -1)         \
  _x(Port, -1)                   \
  _x(HighestPort, -1)            \
  _x(LowestPort, -1)             \
  _x(ReceiveBuffer, 0)           \
  _x(SendBufferLimit, 0)         \
  _x(HelloDelay, 0)              \
  _x(EstablishingTTL, 0)         \
  _x(PollTableSize, 0)           \
  _x(PollTableGrowth, 0)         \
  _x(PollTimeout, -1)

class ovIMFPConfig : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPCONFIG_IID)
  // A new object with all sixteen values copied.
  NS_IMETHOD Clone(ovIMFPConfig** aClone) = 0;
#define OV_MFPCONFIG_ABSTRACT(_name, _unset) OV_MFPCONFIG_OPTION(_name)
  OV_MFPCONFIG_OPTIONS(OV_MFPCONFIG_ABSTRACT)
#undef OV_MFPCONFIG_ABSTRACT
};

#define OV_MFPCONFIG_DECLARE(_name, _unset) OV_MFPCONFIG_OPTION_DECL(_name)
#define OV_DECL_OVIMFPCONFIG                          \
  NS_IMETHOD Clone(ovIMFPConfig** aClone) override; \
  OV_MFPCONFIG_OPTIONS(OV_MFPCONFIG_DECLARE)

#endif  // OV_INCLUDE_OVIMFPCONFIG_H_
