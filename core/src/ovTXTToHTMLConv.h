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

  // aEscaped, when given, marks characters that stood as entities in HTML
  // and are escaped whatever the modes.
  void ScanText(const PRUnichar* aText, size_t aLength, PRUint32 aModes, Text& aOut,
                const std::vector<bool>* aEscaped = nullptr);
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
