// The text-to-HTML converter (see ovITXTToHTMLConv.h). One call of
// ScanTXT keeps its state (open phrase counts, the runs URL detection
// needs, where each input character's HTML begins) in a Scan of its own, so
// that every step looks at each character a bounded number of times.
#ifndef OV_CORE_SRC_OVTXTTOHTMLCONV_H_
#define OV_CORE_SRC_OVTXTTOHTMLCONV_H_

#include <map>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIIOService.h"
#include "nsIProtocolHandler.h"
#include "ovITXTToHTMLConv.h"

class ovTXTToHTMLConv final : public ovITXTToHTMLConv {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSISTREAMCONVERTER
  NS_DECL_MOZITXTTOHTMLCONV
  OV_DECL_OVITXTTOHTMLCONV

  ovTXTToHTMLConv() = default;

  // A converter with one reference for the caller.
  static nsresult Create(ovITXTToHTMLConv** aResult);

  using Text = std::u16string;
  struct Scan;

  // Text taken from HTML: each entity of the HTML is one character of the
  // text (for finding links, phrases and glyphs) and is written back as it
  // stood, so that it stays one entity in links too. mSpans[i] is where
  // character i stood in mSource, with length 0 when it was no entity.
  struct Entities {
    const PRUnichar* mSource = nullptr;
    std::vector<std::pair<PRUint32, PRUint32>> mSpans;
  };
  // Appends the text of aLength characters of HTML to aPlain, entities
  // resolved, and their places to aEntities.
  static void ResolveEntities(const PRUnichar* aText, size_t aLength, Text& aPlain, Entities& aEntities);

  void ScanText(const PRUnichar* aText, size_t aLength, PRUint32 aModes, Text& aOut,
                const Entities* aEntities = nullptr);
  void ScanFragment(const PRUnichar* aText, size_t aLength, PRUint32 aModes, Text& aOut);

 private:
  ~ovTXTToHTMLConv() = default;

  // Whether an address may become a link.
  bool ShouldLinkify(const std::string& aAddress);

  nsCOMPtr<nsIIOService> mIOService;
  // The handler of each linked scheme, looked up once per converter.
  std::map<std::string, nsCOMPtr<nsIProtocolHandler>> mHandlers;
};

#endif  // OV_CORE_SRC_OVTXTTOHTMLCONV_H_
