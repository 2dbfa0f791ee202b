// The text-to-HTML converter over any text, in every mode: ScanTXT,
// ScanHTML, CiteLevelTXT and FindURLInPlaintext at every position. With
// escaping on, ScanTXT's output is an XML fragment whose every link goes
// to an http, https, ftp or mailto address.
#include <libxml/parser.h>

#include <cstdlib>
#include <string>

#include "core/src/ovTXTToHTMLConv.h"
#include "nsMemory.h"
#include "nsXPCOM.h"

namespace {

ovTXTToHTMLConv* gConv = nullptr;

std::string UTF8(const std::u16string& aText) {
  std::string out;
  for (char16_t c : aText) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void CheckFragment(const std::string& aHtml) {
  std::string doc = "<!DOCTYPE r [<!ENTITY plusmn '&#177;'>]><r>" + aHtml + "</r>";
  xmlDocPtr parsed = xmlReadMemory(doc.data(), int(doc.size()), "fragment.xml", "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!parsed) abort();
  xmlFreeDoc(parsed);
  // With escaping, a raw "<" comes only from the converter's own markup.
  static const std::string kLink = "<a class=\"moz-txt-link-";
  for (size_t at = aHtml.find(kLink); at != std::string::npos; at = aHtml.find(kLink, at + 1)) {
    size_t href = aHtml.find("\" href=\"", at);
    if (href == std::string::npos) abort();
    std::string scheme = aHtml.substr(href + 8, 7);
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (scheme.rfind("http:", 0) != 0 && scheme.rfind("https:", 0) != 0 && scheme.rfind("ftp:", 0) != 0 &&
        scheme.rfind("mailto:", 0) != 0)
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
  gConv = new ovTXTToHTMLConv();
  gConv->AddRef();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1 || aSize > 1024) return 0;
  PRUint32 modes = aData[0] & 30;
  // Text a cleaned peer message can hold: no C0 controls but TAB, LF, CR;
  // a few bytes stand for the spaces the converter knows.
  std::u16string text;
  for (size_t k = 1; k < aSize; ++k) {
    unsigned char b = aData[k];
    char16_t c = b;
    if (b == 0x7F) c = 0x3000;
    else if (b == 0xA0) c = 0x00A0;
    else if (b < 32 && b != 9 && b != 10 && b != 13) c = ' ';
    text += c;
  }
  PRUnichar* out = nullptr;
  if (NS_FAILED(gConv->ScanTXT(text.c_str(), modes | 16, &out))) abort();
  CheckFragment(UTF8(out));
  nsMemory::Free(out);
  if (NS_FAILED(gConv->ScanTXT(text.c_str(), modes, &out))) abort();
  nsMemory::Free(out);
  if (NS_FAILED(gConv->ScanHTML(text.c_str(), modes, &out))) abort();
  nsMemory::Free(out);
  PRUint32 start = 0, level = 0;
  if (NS_FAILED(gConv->CiteLevelTXT(text.c_str(), &start, &level)) || start > text.size()) abort();
  for (PRInt32 pos = 0; pos < PRInt32(text.size()); ++pos) {
    PRInt32 before = 0, after = 0;
    gConv->FindURLInPlaintext(text.c_str(), PRInt32(text.size()), pos, &before, &after);
    if (before != -1 && (before > pos || pos + after >= PRInt32(text.size()))) abort();
  }
  return 0;
}
