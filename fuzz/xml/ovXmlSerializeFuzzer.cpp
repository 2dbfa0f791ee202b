// Serialize of arbitrary bag values: the input is split into property
// names and values (and child documents); the write either fails, or gives
// bytes libxml2 reads as well-formed (the parser behind xmllint) that
// parse back to the same compact form. Serialize and libxml2's text writer
// (WriteElement over the writer interface) fail alike or write the same.
#include <libxml/parser.h>

#include <cstdint>
#include <string>
#include <vector>

#include "XmlFuzzSupport.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"
#include "ovIXmlTextWriter.h"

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

// The compact form through the writer interface, or false on failure.
bool ThroughTextWriter(ovIXmlDocument* aDocument, std::string& aBytes) {
  nsCOMPtr<nsIStorageStream> storage;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage))));
  nsCOMPtr<nsIOutputStream> out;
  xmlfuzz::Check(NS_SUCCEEDED(storage->GetOutputStream(0, getter_AddRefs(out))));
  nsCOMPtr<ovIXmlTextWriter> writer = do_CreateInstance(OV_XMLTEXTWRITER_CONTRACTID);
  xmlfuzz::Check(writer != nullptr);
  nsresult rv = writer->Init(out);
  if (NS_SUCCEEDED(rv)) rv = writer->SetIndent(0);
  if (NS_SUCCEEDED(rv)) rv = aDocument->WriteElement(writer, EmptyCString());
  if (NS_SUCCEEDED(rv)) rv = writer->EndDocument();
  nsresult closed = writer->Close();
  out->Close();
  if (NS_FAILED(rv) || NS_FAILED(closed)) return false;
  nsCOMPtr<nsIInputStream> in;
  xmlfuzz::Check(NS_SUCCEEDED(storage->NewInputStream(0, getter_AddRefs(in))));
  aBytes.clear();
  char buffer[4096];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0) aBytes.append(buffer, read);
  return true;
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
  std::string bytes, written;
  bool compact = xmlfuzz::Compact(root, bytes);
  xmlfuzz::Check(compact == ThroughTextWriter(root, written));
  if (!compact) return 0;
  xmlfuzz::Check(bytes == written);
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
