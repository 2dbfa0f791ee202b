/*
 * Runs a state machine over body bytes that may be split at any point between calls. Init picks
 * the framing from the headers, then Feed moves through the input, handing out body ranges and
 * consuming the framing. For chunks it cycles from size line to data to the closing CRLF until a
 * size of zero. mLeft and mLine carry the unfinished part over to the next Feed.
 */
#include "nsHttpBodyDecoder.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// Header names match regardless of case, and both must end together: a mere prefix is no match.
bool SameName(const std::string& aOne, const char* aOther) {
  size_t i = 0;
  for (; i < aOne.size() && aOther[i]; ++i)
    if (std::tolower(PRUint8(aOne[i])) != std::tolower(PRUint8(aOther[i]))) return false;
  return i == aOne.size() && !aOther[i];
}

}  // namespace

bool nsHttpBodyDecoder::Init(const std::vector<std::pair<std::string, std::string>>& aHeaders) {
  mLine.clear();
  mLength = -1;
  mLeft = 0;
  for (const auto& header : aHeaders) {
    if (SameName(header.first, "Transfer-Encoding") && header.second.find("chunked") != std::string::npos) {
      mState = State::kSizeLine;
      return true;
    }
  }
  for (const auto& header : aHeaders) {
    if (!SameName(header.first, "Content-Length")) continue;
    const std::string& value = header.second;
    // Eighteen digits stay below the 64-bit signed maximum, which has nineteen, so stoll cannot
    // overflow.
    if (value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      mState = State::kBroken;
      return false;
    }
    mLength = PRInt64(std::stoll(value));
    mLeft = PRUint64(mLength);
    mState = mLeft == 0 ? State::kDone : State::kLength;
    return true;
  }
  mState = State::kToClose;
  return true;
}

bool nsHttpBodyDecoder::EndSizeLine() {
  // Hexadecimal digits, then maybe extensions after ';' or blanks.
  PRUint64 size = 0;
  size_t digits = 0;
  for (; digits < mLine.size() && std::isxdigit(PRUint8(mLine[digits])); ++digits) {
    // Refused before the multiplication by 16 could push bits out of the top.
    if (size > (std::numeric_limits<PRUint64>::max() >> 4)) return false;
    const int c = std::tolower(PRUint8(mLine[digits]));
    // For "1a;x" this gives 1, then 1 * 16 + 10 = 26 bytes of chunk.
    size = size * 16 + PRUint64(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (digits == 0) return false;
  if (digits < mLine.size() && mLine[digits] != ';' && mLine[digits] != ' ' && mLine[digits] != '\t') return false;
  mLine.clear();
  mLeft = size;
  // Trailers after the last chunk are not read.
  mState = size == 0 ? State::kDone : State::kData;
  return true;
}

bool nsHttpBodyDecoder::Feed(const char* aData, size_t aLength, std::string* aBody) {
  std::vector<std::pair<const char*, size_t>> pieces;
  const bool ok = Feed(aData, aLength, &pieces);
  for (const auto& piece : pieces) aBody->append(piece.first, piece.second);
  return ok;
}

// The pieces point into aData, so they are valid only as long as that buffer is unchanged. Pieces
// found before a framing error stay in the list.
bool nsHttpBodyDecoder::Feed(const char* aData, size_t aLength, std::vector<std::pair<const char*, size_t>>* aPieces) {
  size_t at = 0;
  while (at < aLength) {
    switch (mState) {
      case State::kToClose:
        aPieces->emplace_back(aData + at, aLength - at);
        return true;
      case State::kDone:
        return true;
      case State::kBroken:
        return false;
      case State::kLength:
      case State::kData: {
        // With 5 bytes left and 3 at hand it takes 3, and the next Feed continues with 2.
        const size_t take = size_t(std::min<PRUint64>(mLeft, aLength - at));
        if (take > 0) aPieces->emplace_back(aData + at, take);
        at += take;
        mLeft -= take;
        if (mLeft == 0) mState = mState == State::kLength ? State::kDone : State::kDataEnd;
        break;
      }
      case State::kSizeLine: {
        const char c = aData[at++];
        mLine.push_back(c);
        const size_t n = mLine.size();
        if (n >= 2 && mLine[n - 2] == '\r' && mLine[n - 1] == '\n') {
          mLine.resize(n - 2);
          if (!EndSizeLine()) mState = State::kBroken;
        } else if (n > kMaxSizeLine) {
          mState = State::kBroken;
        }
        break;
      }
      case State::kDataEnd: {
        mLine.push_back(aData[at++]);
        // The two bytes may come from separate calls, so they are gathered in mLine before the
        // comparison.
        if (mLine.size() == 2) {
          if (mLine != "\r\n") {
            mState = State::kBroken;
            break;
          }
          mLine.clear();
          mState = State::kSizeLine;
        }
        break;
      }
    }
  }
  // The last byte may have broken the framing, after which the loop ends without reaching the
  // kBroken case.
  return mState != State::kBroken;
}
