// libxml2's xmlTextWriter behind ovIXmlTextWriter (see there): an output
// buffer whose write function hands the bytes to the platform stream and
// remembers the stream's first failure. One thread.
#ifndef OV_XML_BASE_SRC_OVXMLTEXTWRITER_H_
#define OV_XML_BASE_SRC_OVXMLTEXTWRITER_H_

#include <libxml/xmlwriter.h>

#include <cstdint>
#include <string_view>

#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "ovIXmlTextWriter.h"

// Eight bytes of text at once, read little or big endian alike: the tests
// ask only whether some byte matches.
namespace ovXmlWord {
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;
// Some byte of aWord is zero.
constexpr bool HasZero(std::uint64_t aWord) { return ((aWord - kOnes) & ~aWord & kHighs) != 0; }
// Some byte of aWord is aByte.
constexpr bool Has(std::uint64_t aWord, unsigned char aByte) { return HasZero(aWord ^ (kOnes * aByte)); }
// Every byte is ASCII from the blank on (nothing to check one by one).
constexpr bool Plain(std::uint64_t aWord) {
  return (aWord & kHighs) == 0 && ((aWord - kOnes * 0x20) & ~aWord & kHighs) == 0;
}
}  // namespace ovXmlWord

class ovXmlTextWriter final : public ovIXmlTextWriter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLTEXTWRITER

  ovXmlTextWriter();

  // Whether XML 1.0 can carry the text: well-formed UTF-8 of characters
  // XML allows (no C0 control but TAB, LF and CR, no U+FFFE or U+FFFF).
  static bool IsCarriable(std::string_view aText);
  // A name without prefix, of characters XML allows.
  static bool IsNCName(const nsACString& aName);

 private:
  ~ovXmlTextWriter();

  // The answer to an operation that libxml2 answered with aResult.
  nsresult Outcome(int aResult) const;
  nsresult Ready() const;
  void Free();

  static int WriteStream(void* aContext, const char* aBuffer, int aLength);
  static int CloseStream(void* aContext);

  xmlTextWriterPtr mWriter = nullptr;
  nsCOMPtr<nsIOutputStream> mStream;
  nsresult mStreamError = NS_OK;
};

#endif  // OV_XML_BASE_SRC_OVXMLTEXTWRITER_H_
