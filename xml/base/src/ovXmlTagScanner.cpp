/*
 * Keeps a small state machine in its members, so a tag may be split anywhere between two pieces.
 * Scan jumps over bytes that cannot change the state and hands the byte that can to Step, which
 * makes the transition and checks both bounds. Since state, counts and verdict carry over, the
 * pieces of one input must go through one object in order.
 */
#include "xml/base/src/ovXmlTagScanner.h"

#include <cstring>

namespace {
// The array ends in a zero byte, so the length to match is sizeof minus 1: 2 here, 7 for the CDATA
// opening.
const char kComment[] = "--";
const char kCData[] = "[CDATA[";

// The bytes that change a start tag's state; every other byte only counts.
struct StartTagStops {
  bool mStop[256] = {};
  constexpr StartTagStops() {
    mStop[static_cast<unsigned char>('>')] = mStop[static_cast<unsigned char>('"')] = true;
    mStop[static_cast<unsigned char>('\'')] = mStop[static_cast<unsigned char>('=')] = true;
  }
};
constexpr StartTagStops kStartTagStops;
}  // namespace

ovXmlTagScanner::Verdict ovXmlTagScanner::Scan(const char* aBytes, size_t aLength) {
  const char* at = aBytes;
  const char* const end = aBytes + aLength;
  while (at < end && mVerdict == Verdict::kFine) {
    // Most bytes change nothing but a count: runs of them are passed over
    // whole, and only the byte that ends a run goes through Step. A packet
    // is mostly markup, so this matters inside tags as much as in text.
    const char* stop = at;
    switch (mState) {
      case State::kText:
        stop = static_cast<const char*>(memchr(at, '<', size_t(end - at)));
        if (!stop) return mVerdict;
        break;
      case State::kEndTag:
        stop = static_cast<const char*>(memchr(at, '>', size_t(end - at)));
        if (!stop) return mVerdict;
        break;
      case State::kQuoted:
        stop = static_cast<const char*>(memchr(at, mQuote, size_t(end - at)));
        if (!stop) stop = end;
        // The value may go on in the next piece: what is here is counted now and the state stays
        // kQuoted.
        mTagBytes += uint64_t(stop - at);
        break;
      case State::kStartTag:
        while (stop < end && !kStartTagStops.mStop[static_cast<unsigned char>(*stop)]) ++stop;
        mTagBytes += uint64_t(stop - at);
        break;
      default:
        break;
    }
    // Step checks the bound only at the byte it is given. A run that ends with the piece never
    // gets there, so it is checked here.
    if (stop != at && mMaxTagBytes && mTagBytes > mMaxTagBytes) {
      mVerdict = Verdict::kTagTooLong;
      break;
    }
    if (stop == end) break;
    mVerdict = Step(*stop);
    at = stop + 1;
  }
  return mVerdict;
}

ovXmlTagScanner::Verdict ovXmlTagScanner::Step(char aByte) {
  switch (mState) {
    case State::kText:
      if (aByte == '<') mState = State::kOpen;
      return Verdict::kFine;
    case State::kOpen:
      if (aByte == '/') {
        mState = State::kEndTag;
      } else if (aByte == '?') {
        mState = State::kPI;
        mRun = 0;
      } else if (aByte == '!') {
        mState = State::kBang;
        mBangMatched = 0;
        mBangComment = mBangCData = true;
      } else {
        mState = State::kStartTag;
        // For <a b="c"> the count starts at 2 and reaches 9 at the ">", with one attribute.
        mTagBytes = 2;  // the "<" and this byte
        mAttributes = 0;
        break;
      }
      return Verdict::kFine;
    case State::kBang: {
      // Both openings are tried side by side, and one that has failed stays failed. The length
      // test comes first to keep the index inside the array.
      mBangComment = mBangComment && mBangMatched < sizeof(kComment) - 1 && aByte == kComment[mBangMatched];
      mBangCData = mBangCData && mBangMatched < sizeof(kCData) - 1 && aByte == kCData[mBangMatched];
      ++mBangMatched;
      if (mBangComment && mBangMatched == sizeof(kComment) - 1) {
        mState = State::kComment;
        mRun = 0;
      } else if (mBangCData && mBangMatched == sizeof(kCData) - 1) {
        mState = State::kCData;
        mRun = 0;
      } else if (!mBangComment && !mBangCData) {
        mState = State::kDeclaration;
        mBrackets = 0;
        mDeclarationQuote = 0;
        // The byte that fits neither opening may matter to the declaration, so it is stepped
        // again: in "<!>" the ">" ends it at once.
        return Step(aByte);
      }
      return Verdict::kFine;
    }
    case State::kEndTag:
      if (aByte == '>') mState = State::kText;
      return Verdict::kFine;
    case State::kComment:
      // Tested before mRun is updated, because the ">" itself resets the run. Longer runs count
      // too, so "--->" also ends a comment.
      if (aByte == '>' && mRun >= 2) mState = State::kText;
      mRun = aByte == '-' ? mRun + 1 : 0;
      return Verdict::kFine;
    case State::kCData:
      if (aByte == '>' && mRun >= 2) mState = State::kText;
      mRun = aByte == ']' ? mRun + 1 : 0;
      return Verdict::kFine;
    case State::kPI:
      if (aByte == '>' && mRun) mState = State::kText;
      mRun = aByte == '?';
      return Verdict::kFine;
    case State::kDeclaration:
      if (mDeclarationQuote) {
        if (aByte == mDeclarationQuote) mDeclarationQuote = 0;
      } else if (aByte == '"' || aByte == '\'') {
        mDeclarationQuote = aByte;
      } else if (aByte == '[') {
        ++mBrackets;
      } else if (aByte == ']') {
        // A stray "]" leaves the count at 0; wrapping below it would keep any later ">" from
        // ending the declaration.
        if (mBrackets) --mBrackets;
      } else if (aByte == '>' && mBrackets == 0) {
        mState = State::kText;
      }
      return Verdict::kFine;
    case State::kStartTag:
      ++mTagBytes;
      if (aByte == '>') {
        mState = State::kText;
      } else if (aByte == '"' || aByte == '\'') {
        mQuote = aByte;
        mState = State::kQuoted;
      } else if (aByte == '=') {
        ++mAttributes;
      }
      break;
    case State::kQuoted:
      ++mTagBytes;
      if (aByte == mQuote) mState = State::kStartTag;
      break;
  }
  // A tag exactly at its bound passes: with a bound of 9, the tenth byte gives kTagTooLong.
  if (mMaxTagBytes && mTagBytes > mMaxTagBytes) return Verdict::kTagTooLong;
  if (mMaxAttributes && mAttributes > mMaxAttributes) return Verdict::kTooManyAttributes;
  return Verdict::kFine;
}
