// Result codes of chat (0x8670xxxx), one table for every chat component.
#ifndef OV_INCLUDE_OVCHATERRORS_H_
#define OV_INCLUDE_OVCHATERRORS_H_

#include "nsError.h"

// A received message of an event type this version does not know; the
// acknowledgement the sender gets for it.
#define OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE ((nsresult)0x86700001)
// Success: the message was handed to the outgoing channel; its
// acknowledgement comes later.
#define OV_CHAT_STATUS_SENDING ((nsresult)0x06700064)

#endif  // OV_INCLUDE_OVCHATERRORS_H_
