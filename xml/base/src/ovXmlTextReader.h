// libxml2's xmlTextReader behind ovIXmlTextReader (see there). A subtree
// reader is an object of this class bound to a parent: it works on the
// parent's libxml2 reader and keeps the parent alive. One thread.
#ifndef OV_XML_BASE_SRC_OVXMLTEXTREADER_H_
#define OV_XML_BASE_SRC_OVXMLTEXTREADER_H_

#include <libxml/xmlreader.h>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "ovIXmlTextReader.h"

class ovXmlTextReader final : public ovIXmlTextReader {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLTEXTREADER

  ovXmlTextReader();

  // Whether the stream has given any byte that is not white space (an
  // input of none has no nodes at all).
  bool SawContent() const { return mSawContent; }

  // For a caller that holds an ovXmlEntityGuard over its whole walk (the
  // document builder): Read without a guard of its own, and the libxml2
  // reader for the plain accessors of the current node. Not for subtree
  // readers.
  nsresult ReadGuarded(PRBool* aMore);
  xmlTextReaderPtr Raw() const { return mReader; }

 private:
  ~ovXmlTextReader();

  // The libxml2 reader this object works on: its own, or its parent's.
  xmlTextReaderPtr Reader() const;
  bool IsSubtree() const { return mParent != nullptr; }

  static int ReadStream(void* aContext, char* aBuffer, int aLength);
  static int CloseStream(void* aContext);

  xmlTextReaderPtr mReader = nullptr;
  xmlParserInputBufferPtr mInput = nullptr;
  nsCOMPtr<nsIInputStream> mStream;
  bool mPreserveWhitespace = false;
  bool mSawContent = false;
  // Subtree readers only.
  nsRefPtr<ovXmlTextReader> mParent;
  PRInt32 mStartDepth = 0;
};

#endif  // OV_XML_BASE_SRC_OVXMLTEXTREADER_H_
