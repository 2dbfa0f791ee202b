// The compact form written straight into one growing buffer: elements,
// the xmlns attribute and text, byte for byte what libxml2's text writer
// writes for them without indentation (its escapes included), so that a
// document written either way carries the same signature. A plain object
// of one thread; the bytes are the caller's to write out when complete.
#ifndef OV_XML_BASE_SRC_OVXMLCOMPACTWRITER_H_
#define OV_XML_BASE_SRC_OVXMLCOMPACTWRITER_H_

#include <string>
#include <string_view>
#include <vector>

#include "nscore.h"

class ovXmlCompactWriter {
 public:
  ovXmlCompactWriter();
  // NS_ERROR_ILLEGAL_VALUE unless aName is a name without prefix.
  nsresult StartElement(std::string_view aName);
  // xmlns="aUri" on the start tag just begun.
  nsresult WriteNamespace(std::string_view aUri);
  // Element content; NS_ERROR_ILLEGAL_VALUE for what XML cannot carry.
  nsresult WriteText(std::string_view aText);
  nsresult EndElement();
  // Ends what is still open and the document's last line.
  void EndDocument();

  const std::string& Bytes() const { return mOut; }

 private:
  bool CheckName(std::string_view aName);
  void CloseStartTag();

  std::string mOut;
  // Where each open element's name lies in mOut (just after its '<').
  std::vector<std::pair<size_t, size_t>> mOpen;
  bool mStartTagOpen = false;
  // Names already found valid: a document repeats few names many times.
  std::vector<std::string> mValidNames;
};

#endif  // OV_XML_BASE_SRC_OVXMLCOMPACTWRITER_H_
