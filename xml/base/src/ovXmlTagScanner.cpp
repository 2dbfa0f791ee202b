#include "xml/base/src/ovXmlTagScanner.h"

#include <cstring>

namespace {
const char kComment[] = "--";
const char kCData[] = "[CDATA[";
}  // namespace

ovXmlTagScanner::Verdict ovXmlTagScanner::Scan(const char* aBytes, size_t aLength) {
  for (size_t i = 0; i < aLength && mVerdict == Verdict::kFine; ++i) {
    // Text is most of a stream: straight on to the next markup.
    if (mState == State::kText) {
      const void* open = memchr(aBytes + i, '<', aLength - i);
      if (!open) break;
      i = static_cast<const char*>(open) - aBytes;
    }
    mVerdict = Step(aBytes[i]);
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
        mTagBytes = 2;  // the "<" and this byte
        mAttributes = 0;
        break;
      }
      return Verdict::kFine;
    case State::kBang: {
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
        return Step(aByte);
      }
      return Verdict::kFine;
    }
    case State::kEndTag:
      if (aByte == '>') mState = State::kText;
      return Verdict::kFine;
    case State::kComment:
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
  if (mMaxTagBytes && mTagBytes > mMaxTagBytes) return Verdict::kTagTooLong;
  if (mMaxAttributes && mAttributes > mMaxAttributes) return Verdict::kTooManyAttributes;
  return Verdict::kFine;
}
