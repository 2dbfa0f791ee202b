// Result codes of the BitTorrent engine (0x866Bxxxx).
#ifndef OV_INCLUDE_OVBTERRORS_H_
#define OV_INCLUDE_OVBTERRORS_H_

#include "nsError.h"

// A torrent without files.
#define OV_ERROR_BT_NO_FILES ((nsresult)0x866B0004)
// Data that does not describe a valid torrent, piece or value.
#define OV_ERROR_BT_BAD_DATA ((nsresult)0x866B0005)
#define OV_ERROR_BT_ALREADY_LOADED ((nsresult)0x866B0006)
#define OV_ERROR_BT_INVALID_PIECE ((nsresult)0x866B0008)
#define OV_ERROR_BT_CONNECTION_PENDING ((nsresult)0x866B000B)
#define OV_ERROR_BT_UNKNOWN_PEER ((nsresult)0x866B000C)
#define OV_ERROR_BT_PEER_ALREADY_KNOWN ((nsresult)0x866B000D)
#define OV_ERROR_BT_SELF_CONNECTION ((nsresult)0x866B000E)
#define OV_ERROR_BT_NO_CONTACT_ID ((nsresult)0x866B000F)
#define OV_ERROR_BT_PEER_ID_MISMATCH ((nsresult)0x866B0010)
#define OV_ERROR_BT_TOO_MANY_PEERS ((nsresult)0x866B0011)
// A supermap counts at most 255 bitmaps.
#define OV_ERROR_BT_TOO_MANY_BITMAPS ((nsresult)0x866B0012)
#define OV_ERROR_BT_ALREADY_REGISTERED ((nsresult)0x866B0013)
#define OV_ERROR_BT_NOT_REGISTERED ((nsresult)0x866B0014)
#define OV_ERROR_BT_ANONYMOUS_REFUSED ((nsresult)0x866B0015)
#define OV_ERROR_BT_TORRENT_NOT_PRESENT ((nsresult)0x866B0016)
#define OV_ERROR_BT_CLOSING ((nsresult)0x866B0017)
#define OV_ERROR_BT_HAS_TRACKER ((nsresult)0x866B0018)

// Info hashes, piece hashes and peer ids are SHA-1 sized.
#define OV_BT_HASH_LEN 20u

#endif  // OV_INCLUDE_OVBTERRORS_H_
