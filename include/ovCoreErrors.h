// Result codes of the core module (0x8666xxxx): the scheduling services and
// the core utilities.
#ifndef OV_INCLUDE_OVCOREERRORS_H_
#define OV_INCLUDE_OVCOREERRORS_H_

#include "nsError.h"

// A name or key is already registered.
#define OV_ERROR_ALREADY_REGISTERED ((nsresult)0x86660001)
// A fixed-size queue or heap has no room left.
#define OV_ERROR_QUEUE_FULL ((nsresult)0x86660002)
// The reason a queue is cleared with at shutdown: its items stop but keep
// what they need to resume at the next start.
#define OV_SUCCESS_QUEUE_SHUTDOWN ((nsresult)0x06660001)
#define OV_ERROR_USER_NAME_TOO_LONG ((nsresult)0x86660003)
#define OV_ERROR_USER_NAME_INVALID_CHAR ((nsresult)0x86660004)
#define OV_ERROR_LEXER_PATTERN_MISMATCH ((nsresult)0x86660005)
#define OV_ERROR_LEXER_TOKEN_MISMATCH ((nsresult)0x86660006)
// The lexical analyzer's input is exhausted (no more to come); the
// network module's number, as the analyzer has always answered it.
#define OV_ERROR_LEXER_END_OF_INPUT ((nsresult)0x804B0011)

#endif  // OV_INCLUDE_OVCOREERRORS_H_
