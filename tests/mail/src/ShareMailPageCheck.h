// Puts a link's texts through the HTML text rule into the entities of a
// share mail's page, parses the page with the platform's DOMParser and reads
// back what a mail reader would see: the link's title attribute and its
// shown name. Shared by the tests and the fuzzer of the text rule; the
// component runtime must be up.
#ifndef OV_TESTS_MAIL_SRC_SHAREMAILPAGECHECK_H_
#define OV_TESTS_MAIL_SRC_SHAREMAILPAGECHECK_H_

#include <string>

#include "mail/src/ovShareMailText.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsIStringInputStream.h"

namespace sharemailtest {

struct PageReading {
  bool parsed = false;
  std::string error;       // the parser's message when it did not
  std::string linkTitle;   // the <a> element's title attribute
  std::string shownName;   // the text of the <a> element
  std::string title;       // the text of the page's <title>
};

inline std::string Utf8(const nsAString& aText) {
  NS_ConvertUTF16toUTF8 utf8(aText);
  return std::string(utf8.get(), utf8.Length());
}

// The first element named aName at or below aNode, depth first.
inline nsCOMPtr<nsIDOMElement> FindElement(nsIDOMNode* aNode, const char* aName) {
  if (!aNode) return nullptr;
  nsString name;
  aNode->GetLocalName(name);
  nsCOMPtr<nsIDOMElement> element = do_QueryInterface(aNode);
  if (element && Utf8(name) == aName) return element;
  nsCOMPtr<nsIDOMNode> child;
  aNode->GetFirstChild(getter_AddRefs(child));
  while (child) {
    nsCOMPtr<nsIDOMElement> found = FindElement(child, aName);
    if (found) return found;
    nsCOMPtr<nsIDOMNode> next;
    child->GetNextSibling(getter_AddRefs(next));
    child = next;
  }
  return nullptr;
}

// aTarget and aName are clean UTF-8; aSubject is the mail's subject.
inline PageReading ReadLinkPage(const std::string& aTarget, const std::string& aName, const std::string& aSubject) {
  using namespace ovShareMailText;
  const std::string title = HtmlText(aTarget, 0);
  std::string page = "<!DOCTYPE html [\n";
  page += Declaration(Entity::kTitle, 0, HtmlText(aSubject, 80));
  page += Declaration(Entity::kFilenameLink, 0, "http://example.org/shared_link/?QUJD", title,
                      HtmlText(ShownLinkName(aName), 51));
  page += Declaration(Entity::kLinkTitle, 0, title);
  page += "]><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>&ov.mail.share.title;</title></head>"
          "<body><p title=\"&ov.mail.share.thumb0.link.title;\">&ov.mail.share.thumb0.filename;</p></body></html>";

  PageReading reading;
  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(NS_DOMPARSER_CONTRACTID);
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  if (!parser || !stream || NS_FAILED(stream->SetData(page.data(), PRInt32(page.size())))) {
    reading.error = "no parser";
    return reading;
  }
  nsCOMPtr<nsIDOMDocument> document;
  if (NS_FAILED(parser->ParseFromStream(stream, nullptr, PRInt32(page.size()), "application/xhtml+xml",
                                        getter_AddRefs(document))) ||
      !document) {
    reading.error = "parse call failed";
    return reading;
  }
  nsCOMPtr<nsIDOMElement> root;
  document->GetDocumentElement(getter_AddRefs(root));
  nsString rootName;
  if (root) root->GetLocalName(rootName);
  if (!root || Utf8(rootName) != "html") {
    nsString message;
    if (root) root->GetTextContent(message);
    reading.error = Utf8(message) + "\n" + page;
    return reading;
  }
  reading.parsed = true;
  nsCOMPtr<nsIDOMElement> link = FindElement(root, "a");
  if (link) {
    nsString value;
    link->GetAttribute(NS_ConvertASCIItoUTF16("title"), value);
    reading.linkTitle = Utf8(value);
    link->GetTextContent(value);
    reading.shownName = Utf8(value);
  }
  nsCOMPtr<nsIDOMElement> head = FindElement(root, "title");
  if (head) {
    nsString value;
    head->GetTextContent(value);
    reading.title = Utf8(value);
  }
  return reading;
}

}  // namespace sharemailtest

#endif  // OV_TESTS_MAIL_SRC_SHAREMAILPAGECHECK_H_
