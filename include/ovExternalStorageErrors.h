// Result codes of external storage (failures 0x8671xxxx, successes
// 0x0671xxxx). An HTTP answer outside 2xx from the object store is
// OV_ERROR_HTTP_STATUS(status) of ovNetworkErrors.h.
#ifndef OV_INCLUDE_OVEXTERNALSTORAGEERRORS_H_
#define OV_INCLUDE_OVEXTERNALSTORAGEERRORS_H_

#include "nsError.h"

// Enqueue found an upload of that type for that file already recorded.
#define OV_SUCCESS_EXTSTORAGE_ALREADY_QUEUED ((nsresult)0x06710001)
// The manager service did not grant the transfer.
#define OV_SUCCESS_EXTSTORAGE_NOT_GRANTED ((nsresult)0x06710003)
// The manager service reports the object as already stored.
#define OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED ((nsresult)0x06710004)
// A download ended with bytes still missing.
#define OV_ERROR_EXTSTORAGE_INCOMPLETE ((nsresult)0x86710002)
// The transfer was stopped or cancelled locally; an upload with this
// result goes back to the queue.
#define OV_ERROR_EXTSTORAGE_STOPPED ((nsresult)0x86710005)
// Downloaded bytes did not match the file's chunk hashes, or the object
// had another length than its cipher text must have.
#define OV_ERROR_EXTSTORAGE_CORRUPT ((nsresult)0x86710006)

#endif  // OV_INCLUDE_OVEXTERNALSTORAGEERRORS_H_
