// The compact form written straight into one growing buffer: elements,
// the xmlns attribute and text, byte for byte what libxml2's text writer
// writes for them without indentation (its escapes included), so that a
// document written either way carries the same signature. A plain object
// of one thread; the bytes are the caller's to write out when complete.
#ifndef OV_XML_BASE_SRC_OVXMLCOMPACTWRITER_H_
#define OV_XML_BASE_SRC_OVXMLCOMPACTWRITER_H_

#include <string>
#include <string_view>
#include <utility>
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
  // The bytes handed over; the writer is empty afterwards.
  std::string TakeBytes() { return std::move(mOut); }

 private:
  bool CheckName(std::string_view aName);
  void CloseStartTag();

  void PushOpen(size_t aStart, size_t aLength);
  std::pair<size_t, size_t> PopOpen();

  std::string mOut;
  // Where each open element's name lies in mOut (just after its '<'): the
  // first levels in place, deeper ones in mDeeper. A packet's few levels
  // then cost no allocation of their own.
  static constexpr size_t kInPlace = 16;
  std::pair<size_t, size_t> mOpen[kInPlace];
  std::vector<std::pair<size_t, size_t>> mDeeper;
  size_t mDepth = 0;
  bool mStartTagOpen = false;
  // Names already found valid: a document repeats few names many times.
  std::vector<std::string> mValidNames;
};

#endif  // OV_XML_BASE_SRC_OVXMLCOMPACTWRITER_H_
