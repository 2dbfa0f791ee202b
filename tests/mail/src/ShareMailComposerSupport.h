// What the share-mail composer's tests stand on: share resources with the
// properties the composer reads (over the real descriptions of the build's
// grammars), the user's own Peer, a sink that keeps what the runner tells,
// and readers of the composed mail (its part tree, the page as a mail
// reader sees it, the pictures' bytes). The one test source that
// includes it implements nsISupports of the doubles.
#ifndef OV_TESTS_MAIL_SRC_SHAREMAILCOMPOSERSUPPORT_H_
#define OV_TESTS_MAIL_SRC_SHAREMAILCOMPOSERSUPPORT_H_

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PeerAdapterDoubleBase.h"
#include "RefusingResource.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIDOMParser.h"
#include "nsIMutableArray.h"
#include "nsISchema.h"
#include "nsISimpleEnumerator.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIBase64Utils.h"
#include "ovIBinaryStorage.h"
#include "ovIImage.h"
#include "ovIMailMessage.h"
#include "ovIMailPartHeader.h"

namespace composertest {

inline std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }
inline std::string Utf8(const nsAString& aText) { return Str(NS_ConvertUTF16toUTF8(aText)); }

// A share (or the user's Peer): an id, a description, text properties, a
// size and a thumbnail. A property it lacks reads as empty text, as a
// stored resource's does.
class Share final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  Share(const std::string& aId, nsISchemaComplexType* aType) : mId(aId), mType(aType) {}
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.Assign(mId.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) override {
    if (!mType) return NS_ERROR_UNEXPECTED;
    NS_ADDREF(*aResult = mType);
    return NS_OK;
  }
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    if (mUnreadable.count(Str(aName))) return NS_ERROR_NOT_AVAILABLE;
    auto found = mTexts.find(Str(aName));
    aResult.Assign(found == mTexts.end() ? "" : found->second.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetInt64Property(const nsACString& aName, PRInt64* aResult) override {
    *aResult = Str(aName) == "Size" ? mSize : 0;
    return NS_OK;
  }
  NS_IMETHOD GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) override {
    *aResult = nullptr;
    if (Str(aName) == "Thumbnail" && mThumbnail) NS_ADDREF(*aResult = mThumbnail);
    return NS_OK;
  }

  std::string mId;
  nsCOMPtr<nsISchemaComplexType> mType;
  std::map<std::string, std::string> mTexts;
  std::set<std::string> mUnreadable;  // properties that fail to read
  PRInt64 mSize = 0;
  nsCOMPtr<ovIBinaryStorage> mThumbnail;

 private:
  ~Share() = default;
};


class Peers final : public restest::PeerAdapterDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetMyPeer(ovIResource** aResult) override {
    if (NS_FAILED(mAnswer)) return mAnswer;
    *aResult = mMe;
    NS_IF_ADDREF(*aResult);
    return NS_OK;
  }
  nsCOMPtr<ovIResource> mMe;
  nsresult mAnswer = NS_OK;

 private:
  ~Peers() = default;
};


// What a progress sink is told, in order.
class Sink final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64 aTotal) override {
    mEvents.push_back("begin " + std::to_string(aTotal));
    return NS_OK;
  }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports*, PRInt64 aCurrent, PRInt64 aTotal) override {
    mEvents.push_back("tick " + std::to_string(aCurrent) + "/" + std::to_string(aTotal));
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports* aItem, nsresult aCondition) override {
    mFinished = true;
    mCondition = aCondition;
    mResult = aItem;
    return NS_OK;
  }
  std::vector<std::string> mEvents;
  bool mFinished = false;
  nsresult mCondition = NS_OK;
  nsCOMPtr<nsISupports> mResult;

 private:
  ~Sink() = default;
};


inline nsCOMPtr<nsISimpleEnumerator> Enumerate(const std::vector<nsCOMPtr<nsISupports>>& aItems) {
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID);
  for (const auto& item : aItems) array->AppendElement(item, PR_FALSE);
  nsCOMPtr<nsISimpleEnumerator> list;
  array->Enumerate(getter_AddRefs(list));
  return list;
}

// A binary storage holding aBytes.
inline nsCOMPtr<ovIBinaryStorage> Binary(const std::string& aBytes) {
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
  if (!storage || NS_FAILED(storage->Init(4096, 1u << 24, nullptr))) return nullptr;
  nsCOMPtr<nsIOutputStream> out;
  if (NS_FAILED(storage->GetOutputStream(0, getter_AddRefs(out)))) return nullptr;
  PRUint32 written = 0;
  if (!aBytes.empty() && (NS_FAILED(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written)) ||
                          written != aBytes.size()))
    return nullptr;
  out->Close();
  return storage;
}

// A JPEG of aWidth by aHeight, a colour gradient.
inline std::string Jpeg(PRUint32 aWidth, PRUint32 aHeight) {
  std::vector<PRUint8> pixels(size_t(aWidth) * aHeight * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = PRUint8((i * 7) % 251);
  nsCOMPtr<ovIImage> image = do_CreateInstance(OV_IMAGE_CONTRACTID);
  if (!image || NS_FAILED(image->InitFromRGB24(pixels.data(), PRUint32(pixels.size()), aWidth, aHeight))) return "";
  nsCOMPtr<ovIBinaryStorage> storage = Binary("");
  nsCOMPtr<nsIOutputStream> out;
  if (!storage || NS_FAILED(storage->GetOutputStream(0, getter_AddRefs(out)))) return "";
  if (NS_FAILED(image->SaveToStream(2, out))) return "";
  out->Close();
  nsCOMPtr<nsIInputStream> in;
  if (NS_FAILED(storage->NewInputStream(0, getter_AddRefs(in)))) return "";
  std::string bytes;
  char buffer[4096];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read) bytes.append(buffer, read);
  return bytes;
}

// One part of the composed tree as a reader of the mail sees it.
struct MailPart {
  std::map<std::string, std::string> values;      // by lower-case header name
  std::map<std::string, std::string> parameters;  // the parameter lists
  std::string contents;
  std::vector<MailPart> parts;

  std::string Value(const std::string& aName) const {
    auto found = values.find(aName);
    return found == values.end() ? "" : found->second;
  }
  std::string Parameters(const std::string& aName) const {
    auto found = parameters.find(aName);
    return found == parameters.end() ? "" : found->second;
  }
};

inline std::string Lower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return aText;
}

inline MailPart ReadPart(ovIMailPart* aPart) {
  MailPart part;
  nsCOMPtr<nsISimpleEnumerator> headers;
  PRBool more = PR_FALSE;
  if (NS_SUCCEEDED(aPart->EnumerateHeaders(getter_AddRefs(headers))))
    while (NS_SUCCEEDED(headers->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      headers->GetNext(getter_AddRefs(item));
      nsCOMPtr<ovIMailPartHeader> header = do_QueryInterface(item);
      if (!header) continue;
      nsCString name, value, parameters;
      header->GetName(name);
      header->GetValue(value);
      header->GetParameters(parameters);
      part.values[Lower(Str(name))] = Str(value);
      part.parameters[Lower(Str(name))] = Str(parameters);
    }
  nsCString contents;
  aPart->GetContents(contents);
  part.contents = Str(contents);
  nsCOMPtr<nsISimpleEnumerator> subparts;
  if (NS_SUCCEEDED(aPart->EnumerateSubparts(getter_AddRefs(subparts))))
    while (NS_SUCCEEDED(subparts->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      subparts->GetNext(getter_AddRefs(item));
      nsCOMPtr<ovIMailPart> subpart = do_QueryInterface(item);
      if (subpart) part.parts.push_back(ReadPart(subpart));
    }
  return part;
}

// The bytes of a base64 part.
inline std::string Decoded(const MailPart& aPart) {
  std::string text;
  for (char c : aPart.contents)
    if (c != '\r' && c != '\n') text += c;
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
  nsCString bytes;
  if (!base64 || NS_FAILED(base64->DecodeToString(nsCString(text.c_str(), PRUint32(text.size())), PR_FALSE, bytes)))
    return "";
  return Str(bytes);
}

inline std::string CommandOutput(const std::string& aCommand) {
  std::string out;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  int status = pclose(pipe);
  out += "exit " + std::to_string(WEXITSTATUS(status));
  return out;
}

// --- the page ---

inline std::string LocalName(nsIDOMNode* aNode) {
  nsString name;
  aNode->GetLocalName(name);
  return Utf8(name);
}

inline std::string Attribute(nsIDOMElement* aElement, const char* aName) {
  nsString value;
  if (!aElement) return "";
  aElement->GetAttribute(NS_ConvertASCIItoUTF16(aName), value);
  return Utf8(value);
}

inline std::string Text(nsIDOMNode* aNode) {
  nsString text;
  if (aNode) aNode->GetTextContent(text);
  return Utf8(text);
}

inline std::vector<nsCOMPtr<nsIDOMNode>> Children(nsIDOMNode* aNode) {
  std::vector<nsCOMPtr<nsIDOMNode>> children;
  nsCOMPtr<nsIDOMNode> child;
  if (aNode) aNode->GetFirstChild(getter_AddRefs(child));
  while (child) {
    children.push_back(child);
    nsCOMPtr<nsIDOMNode> next;
    child->GetNextSibling(getter_AddRefs(next));
    child = next;
  }
  return children;
}

inline std::vector<nsCOMPtr<nsIDOMElement>> ChildElements(nsIDOMNode* aNode, const char* aName) {
  std::vector<nsCOMPtr<nsIDOMElement>> found;
  for (auto& child : Children(aNode)) {
    nsCOMPtr<nsIDOMElement> element = do_QueryInterface(child);
    if (element && LocalName(element) == aName) found.push_back(element);
  }
  return found;
}

// Every element named aName at or below aNode, in document order.
inline void Elements(nsIDOMNode* aNode, const char* aName, std::vector<nsCOMPtr<nsIDOMElement>>& aFound) {
  nsCOMPtr<nsIDOMElement> element = do_QueryInterface(aNode);
  if (element && LocalName(element) == aName) aFound.push_back(element);
  for (auto& child : Children(aNode)) Elements(child, aName, aFound);
}
inline std::vector<nsCOMPtr<nsIDOMElement>> Elements(nsIDOMNode* aNode, const char* aName) {
  std::vector<nsCOMPtr<nsIDOMElement>> found;
  Elements(aNode, aName, found);
  return found;
}

// The page of an HTML part, parsed as a mail reader would; null when it
// does not parse (aError then holds the parser's message).
inline nsCOMPtr<nsIDOMElement> ParsePage(const std::string& aPage, std::string& aError) {
  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(NS_DOMPARSER_CONTRACTID);
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  nsCOMPtr<nsIDOMDocument> document;
  if (!parser || !stream || NS_FAILED(stream->SetData(aPage.data(), PRInt32(aPage.size()))) ||
      NS_FAILED(parser->ParseFromStream(stream, nullptr, PRInt32(aPage.size()), "application/xhtml+xml",
                                        getter_AddRefs(document))) ||
      !document) {
    aError = "no parser";
    return nullptr;
  }
  nsCOMPtr<nsIDOMElement> root;
  document->GetDocumentElement(getter_AddRefs(root));
  if (!root || LocalName(root) != "html") {
    aError = root ? Text(root) : "no root";
    return nullptr;
  }
  return root;
}

// One thumbnail place of the page: its width (show0), the padding after it
// (pad0), the pictures in its frame, the link around them, and the name and
// size below.
struct Place {
  std::string width;
  std::string pad;
  std::vector<std::string> pictures;  // the img sources
  std::string href, title;            // of the link around the picture
  std::string name;                   // the text below, without the size
  int nameBreaks = 0;                 // br elements in the name
  std::string size;
  nsCOMPtr<nsIDOMElement> nameCell;
};

// The row of the five places and their paddings.
inline std::vector<Place> Places(nsIDOMElement* aRoot) {
  std::vector<Place> places;
  for (auto& row : Elements(aRoot, "tr")) {
    auto cells = ChildElements(row, "td");
    if (cells.size() != 10) continue;
    for (size_t i = 0; i < 5; ++i) {
      Place place;
      place.width = Attribute(cells[2 * i], "width");
      place.pad = Attribute(cells[2 * i + 1], "width");
      // The cells inside the place's own.
      auto inner = Elements(cells[2 * i], "td");
      if (!inner.empty()) inner.erase(inner.begin());
      if (inner.size() >= 2) {
        // The first inner cell frames the picture, the second holds the texts.
        nsCOMPtr<nsIDOMElement> frame = inner[0];
        for (auto& link : ChildElements(frame, "a")) {
          place.href = Attribute(link, "href");
          place.title = Attribute(link, "title");
        }
        for (auto& image : Elements(frame, "img")) place.pictures.push_back(Attribute(image, "src"));
        nsCOMPtr<nsIDOMElement> texts = inner[inner.size() - 1];
        place.nameCell = texts;
        auto spans = Elements(texts, "span");
        place.size = spans.empty() ? "" : Text(spans.back());
        std::string all = Text(texts);
        place.name = all.substr(0, all.size() - place.size.size());
        for (auto& br : Elements(texts, "br")) {
          (void)br;
          ++place.nameBreaks;
        }
      }
      places.push_back(place);
    }
    break;
  }
  return places;
}

}  // namespace composertest

#endif  // OV_TESTS_MAIL_SRC_SHAREMAILCOMPOSERSUPPORT_H_
