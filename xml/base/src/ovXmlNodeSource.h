// The nodes a document parse walks, as the text reader gives them (type,
// depth, names, value, emptiness), from one of two sources: a text reader
// over a stream, or libxml2's push parser over text in memory with
// callbacks that build no tree. The second is the same walk without the
// tree the reader builds and frees node by node; it serves documents
// without a DOCTYPE (no entity of their own, nothing to load) and says so
// through NeedsReader() before it gives the first node of any other. One
// thread; the text must outlive the source.
#ifndef OV_XML_BASE_SRC_OVXMLNODESOURCE_H_
#define OV_XML_BASE_SRC_OVXMLNODESOURCE_H_

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <string>
#include <string_view>
#include <vector>

#include "nsString.h"
#include "ovIXmlTextReader.h"

class ovXmlTextReader;

class ovXmlNodeSource {
 public:
  // Over a text reader (initialised, whitespace kept); no reference.
  explicit ovXmlNodeSource(ovXmlTextReader* aReader);
  // Over text in memory.
  explicit ovXmlNodeSource(std::string_view aText);
  ~ovXmlNodeSource();
  ovXmlNodeSource(const ovXmlNodeSource&) = delete;
  ovXmlNodeSource& operator=(const ovXmlNodeSource&) = delete;

  // To the next node: *aMore false past the last one. Malformed input
  // fails (as the reader's -1 does); so does memory running out.
  nsresult Read(PRBool* aMore);
  // Whether any byte of the input is not white space.
  bool SawContent() const;
  // The text declares a DOCTYPE: only the reader serves it. Read then
  // fails and has given no node but comments and instructions before it.
  bool NeedsReader() const { return mNeedsReader; }
  // The text after the nodes walked, parsed to its end: malformed bytes
  // after the document element fail here. Text in memory only.
  nsresult Finish();

  // The current node. Depth is -1 past the last one.
  PRInt16 NodeType() const;
  PRInt32 Depth() const;
  bool IsEmptyElement() const;
  void LocalName(nsCString& aResult) const;
  void NamespaceUri(nsCString& aResult) const;
  void Value(nsCString& aResult) const;
  // Value, for a caller that asks no more of this node: the text is
  // handed over, not copied, where it can be.
  void TakeValue(nsCString& aResult);

 private:
  struct Node {
    PRInt16 mType = 0;
    PRInt32 mDepth = 0;
    bool mEmpty = false;
    const xmlChar* mName = nullptr;  // in the parser's dictionary
    const xmlChar* mNamespace = nullptr;
    std::string mValue;  // text and CDATA; its storage is reused
  };

  // Parses more of the text until nodes are queued or the text ended.
  nsresult Fill();
  Node& Push(PRInt16 aType);
  // The character data gathered so far becomes its node.
  void FlushText();
  void Gather(PRInt16 aType, const xmlChar* aText, int aLength);
  void Fail(bool aNeedsReader);
  // An element's name as the reader gives it.
  const xmlChar* NameOf(const xmlChar* aLocalName, const xmlChar* aPrefix, const xmlChar* aURI);

  static void OnStartElement(void* aContext, const xmlChar* aLocalName, const xmlChar* aPrefix,
                             const xmlChar* aURI, int aNamespaceCount, const xmlChar** aNamespaces,
                             int aAttributeCount, int aDefaulted, const xmlChar** aAttributes);
  static void OnEndElement(void* aContext, const xmlChar* aLocalName, const xmlChar* aPrefix,
                           const xmlChar* aURI);
  static void OnCharacters(void* aContext, const xmlChar* aText, int aLength);
  static void OnCData(void* aContext, const xmlChar* aText, int aLength);
  static void OnComment(void* aContext, const xmlChar* aText);
  static void OnInstruction(void* aContext, const xmlChar* aTarget, const xmlChar* aData);
  static void OnDocType(void* aContext, const xmlChar* aName, const xmlChar* aPublicId,
                        const xmlChar* aSystemId);

  // The reader, when the source is one.
  ovXmlTextReader* mReader = nullptr;
  xmlTextReaderPtr mRaw = nullptr;
  unsigned* mGuardDepth = nullptr;  // this thread's, for a guard per read

  // The push parser's state, for text in memory.
  std::string_view mText;
  size_t mFed = 0;
  bool mEnded = false;  // the last chunk was given
  bool mFailed = false;
  bool mNeedsReader = false;
  xmlParserCtxtPtr mContext = nullptr;
  std::vector<Node> mNodes;  // queued; slots are reused
  size_t mCount = 0;         // queued in mNodes
  size_t mPosition = 0;      // the current node, or mCount when none
  PRInt32 mDepthNow = 0;     // of the next element started
  bool mLastStartEmpty = false;
  // Character data not yet a node: text, or CDATA. The reader's tree
  // joins neighbouring pieces of one kind into one node, and a node is
  // given only once the next thing started, so it is whole.
  std::string mPending;
  PRInt16 mPendingType = 0;  // 0: none
};

#endif  // OV_XML_BASE_SRC_OVXMLNODESOURCE_H_
