// The profiling service, `@ovelandi/profiling-service;1`: durations between
// paired Start and Stop calls, kept as statistics per name and parameter
// and printed into rotating files with the extension "prof". Scripts of the
// extension create it; the library itself never does. Before Init every
// operation but Init answers NS_ERROR_NOT_INITIALIZED.
#ifndef OV_INCLUDE_OVIPROFILINGSERVICE_H_
#define OV_INCLUDE_OVIPROFILINGSERVICE_H_

#include "nsISupports.h"

#define OV_PROFILINGSERVICE_CONTRACTID "@ovelandi/profiling-service;1"

#define OV_IPROFILINGSERVICE_IID \
  { 0xb6756aae, 0x7bb9, 0x4b1d, { 0x96, 0x87, 0x2e, 0x0c, 0xd4, 0xeb, 0x85, 0x75 } }
#define OV_IPROFILINGSERVICEBASE_IID \
  { 0x3997bfea, 0xfa91, 0x4b7d, { 0x93, 0x4d, 0xd2, 0x73, 0x0d, 0xb5, 0x62, 0x96 } }

// The base the service is also known by; it adds no operations.
class ovIProfilingServiceBase : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROFILINGSERVICEBASE_IID)
};

class ovIProfilingService : public ovIProfilingServiceBase {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROFILINGSERVICE_IID)

  // Print interval value that never prints from Stop.
  static constexpr PRUint32 kNeverPrint = 0xFFFFFFFFu;

  NS_IMETHOD StartShort(const char* aName, const void* aLink) = 0;
  NS_IMETHOD StopShort(const char* aName, const void* aLink, const char* aParameter, PRUint32 aPrintInterval) = 0;
  // Prints the record of aName and aParameter (and forgets it with aRemove);
  // NS_ERROR_NOT_AVAILABLE when there is none.
  NS_IMETHOD PrintStatistics(const char* aName, const char* aParameter, PRBool aRemove) = 0;
  NS_IMETHOD GetPaused(PRBool* aPaused) = 0;
  // Pausing prints the complete statistics and forgets every record and
  // running measurement; while paused Start and Stop do nothing.
  NS_IMETHOD SetPaused(PRBool aPaused) = 0;
  NS_IMETHOD Init(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit, PRBool aSynchronous) = 0;
  // Prints the complete statistics and ends profiling.
  NS_IMETHOD Close() = 0;
  // NS_ERROR_ALREADY_INITIALIZED when aLink already runs under aName.
  NS_IMETHOD Start(const char* aName, const void* aLink) = 0;
  // Adds the duration to the record of aName and aParameter and prints it
  // when its count is a multiple of aPrintInterval (0 and kNeverPrint never
  // print). NS_ERROR_NOT_INITIALIZED when the measurement is not running.
  NS_IMETHOD Stop(const char* aName, const void* aLink, const char* aParameter, PRUint32 aPrintInterval) = 0;
};

#define OV_DECL_OVIPROFILINGSERVICE                                                                         \
  NS_IMETHOD StartShort(const char* aName, const void* aLink) override;                                     \
  NS_IMETHOD StopShort(const char* aName, const void* aLink, const char* aParameter, PRUint32 aPrintInterval) \
      override;                                                                                             \
  NS_IMETHOD PrintStatistics(const char* aName, const char* aParameter, PRBool aRemove) override;           \
  NS_IMETHOD GetPaused(PRBool* aPaused) override;                                                           \
  NS_IMETHOD SetPaused(PRBool aPaused) override;                                                            \
  NS_IMETHOD Init(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit, PRBool aSynchronous) \
      override;                                                                                             \
  NS_IMETHOD Close() override;                                                                              \
  NS_IMETHOD Start(const char* aName, const void* aLink) override;                                          \
  NS_IMETHOD Stop(const char* aName, const void* aLink, const char* aParameter, PRUint32 aPrintInterval) override;

#endif  // OV_INCLUDE_OVIPROFILINGSERVICE_H_
