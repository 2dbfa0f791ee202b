// Cuts an answer's body out of the bytes that follow its head, as they
// come off the wire: to its Content-Length, through its last chunk, or to
// the server's close. Bytes after the body's end are dropped. Not thread
// safe: one exchange feeds it.
#ifndef OV_PLATFORM_NETWERK_NSHTTPBODYDECODER_H_
#define OV_PLATFORM_NETWERK_NSHTTPBODYDECODER_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "prtypes.h"

class nsHttpBodyDecoder {
 public:
  // From the answer's headers (chunked wins over a length); false when its
  // Content-Length is no plain number.
  bool Init(const std::vector<std::pair<std::string, std::string>>& aHeaders);
  // The body bytes among aData, as pieces of it (no copy), appended to
  // *aPieces; false once the framing is malformed (the decoder then takes
  // nothing more).
  bool Feed(const char* aData, size_t aLength, std::vector<std::pair<const char*, size_t>>* aPieces);
  // The same, the body bytes appended to *aBody.
  bool Feed(const char* aData, size_t aLength, std::string* aBody);
  // The body ended by its own framing; later bytes are not body.
  bool Done() const { return mState == State::kDone; }
  // At the server's close: whether the body was whole.
  bool WholeAtClose() const { return mState == State::kDone || mState == State::kToClose; }
  // The length the answer announced; -1 when it announced none.
  PRInt64 Length() const { return mLength; }

  // A chunk-size line longer than this is refused.
  static constexpr size_t kMaxSizeLine = 1024;

 private:
  enum class State { kToClose, kLength, kSizeLine, kData, kDataEnd, kDone, kBroken };
  bool EndSizeLine();

  State mState = State::kToClose;
  PRInt64 mLength = -1;
  PRUint64 mLeft = 0;  // of the length or of the chunk
  std::string mLine;   // the chunk-size line, or the CRLF after a chunk
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPBODYDECODER_H_
