// Plain text to HTML, as mail and chat show it. ScanTXT converts plain
// text; ScanHTML converts the text between the tags of an HTML fragment and
// copies the tags; CiteLevelTXT counts the ">" quote marks at the start of
// a mail line. The modes are a bit set of the kinds below. Results are new
// strings the caller frees with nsMemory. The stream-converter methods are
// not implemented.
#ifndef OV_PLATFORM_MOZITXTTOHTMLCONV_H_
#define OV_PLATFORM_MOZITXTTOHTMLCONV_H_

#include "nsIStreamConverter.h"

#define MOZITXTTOHTMLCONV_IID \
  { 0x77c0e42a, 0x1dd2, 0x11b2, { 0x8e, 0xbf, 0xed, 0xc6, 0x60, 0x6f, 0x2f, 0x4b } }

class mozITXTToHTMLConv : public nsIStreamConverter {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(MOZITXTTOHTMLCONV_IID)

  enum : PRUint32 {
    kURLs = 2,                // link URLs and mail addresses
    kGlyphSubstitution = 4,   // smileys, form feed, plus-minus, superscripts
    kStructPhrase = 8,        // *bold* /italic/ _underline_ |code|, LF as <br/>
    kEscapeHTML = 16          // "&", "<", ">" as entities
  };

  NS_IMETHOD ScanTXT(const PRUnichar* aText, PRUint32 aWhatToDo, PRUnichar** aResult) = 0;
  NS_IMETHOD ScanHTML(const PRUnichar* aText, PRUint32 aWhatToDo, PRUnichar** aResult) = 0;
  NS_IMETHOD CiteLevelTXT(const PRUnichar* aLine, PRUint32* aLogLineStart, PRUint32* aResult) = 0;
};

#define NS_DECL_MOZITXTTOHTMLCONV                                                               \
  NS_IMETHOD ScanTXT(const PRUnichar* aText, PRUint32 aWhatToDo, PRUnichar** aResult) override;  \
  NS_IMETHOD ScanHTML(const PRUnichar* aText, PRUint32 aWhatToDo, PRUnichar** aResult) override; \
  NS_IMETHOD CiteLevelTXT(const PRUnichar* aLine, PRUint32* aLogLineStart, PRUint32* aResult) override;

#endif  // OV_PLATFORM_MOZITXTTOHTMLCONV_H_
