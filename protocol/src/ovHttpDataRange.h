// The byte ranges of the data request, both ways: the holder reads the
// request's "Range" ("bytes=<first>-<last>"), the requester the answer's
// "Content-range" ("bytes <first>-<last>/<length>", what follows the
// slash ignored), and the "Content-MD5" text. Decimal numbers, unsigned 64-bit; anything else, or a
// number that does not fit, fails the parse. Pure functions, any thread.
#ifndef OV_PROTOCOL_SRC_OVHTTPDATARANGE_H_
#define OV_PROTOCOL_SRC_OVHTTPDATARANGE_H_

#include <prtypes.h>

#include "nsError.h"

#include <string>
#include <string_view>

namespace ovHttpDataRange {

bool ParseRange(std::string_view aText, PRUint64& aFirst, PRUint64& aLast);
bool ParseContentRange(std::string_view aText, PRUint64& aFirst, PRUint64& aLast);
// "%llu" of the whole text; false for anything else.
bool ParseNumber(std::string_view aText, PRUint64& aValue);
// The window a request asks of a file of aFileLength bytes: without
// "Range" (aRange null) the whole file, else its bytes inside the file.
// NS_ERROR_UNEXPECTED for a "Range" that does not parse,
// NS_ERROR_NOT_AVAILABLE for a window holding no byte of the file.
nsresult RequestWindow(const std::string_view* aRange, PRUint64 aFileLength, PRUint64& aFirst, PRUint64& aLength);
// The "Content-MD5" text of a digest: Base64, standard alphabet, padded.
std::string DigestText(const PRUint8* aDigest, size_t aLength);

}  // namespace ovHttpDataRange

#endif  // OV_PROTOCOL_SRC_OVHTTPDATARANGE_H_
