// Follows XML markup byte by byte, in pieces as they arrive, to bound each
// start tag by its bytes ("<" to ">") and its attributes (the "=" outside
// quotes) before a parser holds the tag whole: libxml2 buffers a start tag
// until its end and checks its attributes against each other. Comments,
// CDATA sections, processing instructions, declarations and end tags are
// passed over. For one thread.
#ifndef OV_XML_BASE_SRC_OVXMLTAGSCANNER_H_
#define OV_XML_BASE_SRC_OVXMLTAGSCANNER_H_

#include <cstddef>
#include <cstdint>

class ovXmlTagScanner {
 public:
  enum class Verdict { kFine, kTagTooLong, kTooManyAttributes };

  // 0: no bound.
  ovXmlTagScanner(uint32_t aMaxTagBytes = 0, uint32_t aMaxAttributes = 0)
      : mMaxTagBytes(aMaxTagBytes), mMaxAttributes(aMaxAttributes) {}
  // Before the first Scan.
  void SetBounds(uint32_t aMaxTagBytes, uint32_t aMaxAttributes) {
    mMaxTagBytes = aMaxTagBytes;
    mMaxAttributes = aMaxAttributes;
  }

  // The next piece of the input. Once a bound is passed the verdict stays.
  Verdict Scan(const char* aBytes, size_t aLength);
  bool Bounded() const { return mMaxTagBytes || mMaxAttributes; }

 private:
  enum class State {
    kText,
    kOpen,       // after "<"
    kBang,       // after "<!", telling a comment, CDATA or declaration apart
    kStartTag,   // in a start tag, outside quotes
    kQuoted,     // in an attribute value
    kEndTag,     // "</", "<?" and declarations end at ">"
    kComment,    // "<!--" to "-->"
    kCData,      // "<![CDATA[" to "]]>"
    kPI,         // "<?" to "?>"
    kDeclaration // "<!X" to ">" outside quotes and brackets
  };
  Verdict Step(char aByte);

  uint32_t mMaxTagBytes;
  uint32_t mMaxAttributes;
  State mState = State::kText;
  Verdict mVerdict = Verdict::kFine;
  uint64_t mTagBytes = 0;
  uint32_t mAttributes = 0;
  char mQuote = 0;
  // The bytes after "<!" matched so far against "--" and "[CDATA[".
  uint32_t mBangMatched = 0;
  bool mBangComment = true;
  bool mBangCData = true;
  // Dashes, brackets or a question mark just before, for the ends.
  uint32_t mRun = 0;
  uint32_t mBrackets = 0;
  char mDeclarationQuote = 0;
};

#endif  // OV_XML_BASE_SRC_OVXMLTAGSCANNER_H_
