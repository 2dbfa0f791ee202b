// Serialize of arbitrary bag values: the input is split into property
// names and values (and child documents); the write either fails, or gives
// bytes libxml2 reads as well-formed (the parser behind xmllint) that
// parse back to the same compact form.
#include <libxml/parser.h>

#include <cstdint>
#include <string>
#include <vector>

#include "XmlFuzzSupport.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"

namespace {

// Fields separated by 0xFF: name, value, name, value...; a name starting
// with '/' opens a child document of that name in namespace "urn:c".
std::vector<std::string> Fields(const uint8_t* aData, size_t aSize) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < aSize; ++i) {
    if (aData[i] == 0xFF) {
      fields.emplace_back();
    } else {
      fields.back().push_back(char(aData[i]));
    }
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  xmlfuzz::StartPlatform();
  std::vector<std::string> fields = Fields(aData, aSize);
  nsCOMPtr<ovIXmlDocument> root = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  xmlfuzz::Check(NS_SUCCEEDED(root->Init(NS_LITERAL_CSTRING("urn:x"), NS_LITERAL_CSTRING("root"))));
  nsCOMPtr<ovIXmlDocument> current = root;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& name = fields[i];
    if (!name.empty() && name[0] == '/') {
      nsCOMPtr<ovIXmlDocument> child = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
      if (NS_FAILED(child->Init(NS_LITERAL_CSTRING("urn:c"), nsCString(name.substr(1))))) continue;
      nsCOMPtr<ovIXmlChildList> children;
      root->GetChildren(getter_AddRefs(children));
      children->Add(child);
      current = child;
      continue;
    }
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    const std::string& text = fields[i + 1];
    if (!text.empty() && text[0] == '#') {
      value->SetAsInt64(PRInt64(text.size()) * 7919 - 100000);
    } else if (text != "~") {
      value->SetAsAUTF8String(nsCString(text));
    }
    if (name.size() % 3 == 0) {
      current->AppendValue(nsCString(name), value);
    } else {
      current->SetProperty(nsCString(name), value);
    }
  }
  std::string bytes;
  if (!xmlfuzz::Compact(root, bytes)) return 0;
  xmlDocPtr parsed = xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlfuzz::Check(parsed != nullptr);
  xmlFreeDoc(parsed);
  nsCOMPtr<ovIXmlDocument> again = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  xmlfuzz::Check(NS_SUCCEEDED(again->ParseString(nsCString(bytes))));
  std::string second;
  xmlfuzz::Check(xmlfuzz::Compact(again, second));
  xmlfuzz::Check(second == bytes);
  return 0;
}
