/*
 * Puts a libxml2 pull parser on an input stream: Init ties the two together, Read steps from node
 * to node, and the accessors report on the node the parser stands on. libxml2 fetches its bytes
 * through ReadStream, with this object as the context. Reader() picks the parser to work on, so a
 * subtree reader shares one cursor with its parent, and moving either moves both. Node reading
 * runs under an ovXmlEntityGuard, held by the method itself or, for ReadGuarded, by its caller.
 */
#include "xml/base/src/ovXmlTextReader.h"

#include <new>

#include "xml/base/src/ovXmlEntityGuard.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovXmlTextReader, ovIXmlTextReader)

namespace {

const char* AsText(const xmlChar* aText) { return reinterpret_cast<const char*>(aText); }
const xmlChar* AsXml(const nsCString& aText) { return reinterpret_cast<const xmlChar*>(aText.get()); }

// Texts the reader keeps: copied.
void CopyText(const xmlChar* aText, nsACString& aResult) {
  // A null text becomes an empty one, so callers cannot tell a missing attribute from one with an
  // empty value.
  if (aText) {
    aResult.Assign(AsText(aText));
  } else {
    aResult.Truncate();
  }
}

// Texts handed over to us: copied, then freed.
void TakeText(xmlChar* aText, nsACString& aResult) {
  CopyText(aText, aResult);
  // The text comes from libxml2's allocator and has to go back through xmlFree.
  if (aText) xmlFree(aText);
}

// Has to be a real function: a null handler would put libxml2's default reporting back.
void IgnoreError(void*, xmlErrorPtr) {}

// Maps libxml2's three-way result: -1 is a failure and leaves aOut untouched, 1 is true, and 0 is
// false.
nsresult BooleanOf(int aResult, PRBool* aOut) {
  if (aResult == -1) return NS_ERROR_FAILURE;
  *aOut = aResult == 1 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

}  // namespace

ovXmlTextReader::ovXmlTextReader() = default;

ovXmlTextReader::~ovXmlTextReader() {
  // A subtree reader owns no parser or buffer; it only drops its reference to the parent.
  if (!IsSubtree()) Close();
}

// Goes up one level at most, since GetSubtreeReader refuses to nest. Null before Init and after
// Close, also for a subtree reader whose parent was closed.
xmlTextReaderPtr ovXmlTextReader::Reader() const { return mParent ? mParent->Reader() : mReader; }

int ovXmlTextReader::ReadStream(void* aContext, char* aBuffer, int aLength) {
  ovXmlTextReader* self = static_cast<ovXmlTextReader*>(aContext);
  if (!self->mStream) return -1;
  if (aLength <= 0) return 0;
  PRUint32 read = 0;
  nsresult rv = self->mStream->Read(aBuffer, PRUint32(aLength), &read);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return 0;
  if (NS_FAILED(rv)) return -1;
  // Stops for good at the first byte that is not white space, so later pieces cost nothing here.
  for (PRUint32 i = 0; i < read && !self->mSawContent; ++i) {
    char c = aBuffer[i];
    self->mSawContent = c != ' ' && c != '\t' && c != '\n' && c != '\r';
  }
  return int(read);
}

// The context is the reader object; the stream stays with it until it goes.
int ovXmlTextReader::CloseStream(void*) { return 0; }

// Declares the named variable in the calling method and may return from it, so it has to stand in
// the method's own scope, after the argument checks.
#define OV_READER_OR_FAIL(_reader)       \
  xmlTextReaderPtr _reader = Reader();   \
  if (!_reader) return NS_ERROR_FAILURE;

// The guard lasts until the method returns. A -1 from libxml2 reaches the caller as the value
// together with NS_OK, unlike in the methods that go through BooleanOf.
#define OV_READER_INT(_method, _function, _type) \
  NS_IMETHODIMP ovXmlTextReader::_method(_type* aResult) {  \
    NS_ENSURE_ARG_POINTER(aResult);                         \
    OV_READER_OR_FAIL(reader)                               \
    ovXmlEntityGuard guard;                                 \
    *aResult = _type(_function(reader));                    \
    return NS_OK;                                           \
  }

// Plain accessors of the current node: they parse nothing, so they need
// no entity guard (they run several times for every node read).
#define OV_READER_PLAIN_INT(_method, _function, _type)     \
  NS_IMETHODIMP ovXmlTextReader::_method(_type* aResult) {  \
    NS_ENSURE_ARG_POINTER(aResult);                         \
    OV_READER_OR_FAIL(reader)                               \
    *aResult = _type(_function(reader));                    \
    return NS_OK;                                           \
  }

#define OV_READER_CONST_TEXT(_method, _function)            \
  NS_IMETHODIMP ovXmlTextReader::_method(nsACString& aResult) { \
    OV_READER_OR_FAIL(reader)                               \
    CopyText(_function(reader), aResult);                   \
    return NS_OK;                                           \
  }

#define OV_READER_UNUSED(_method) \
  NS_IMETHODIMP ovXmlTextReader::_method(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }

OV_READER_PLAIN_INT(AttributeCount, xmlTextReaderAttributeCount, PRInt32)
OV_READER_CONST_TEXT(BaseUri, xmlTextReaderConstBaseUri)
OV_READER_PLAIN_INT(Depth, xmlTextReaderDepth, PRInt32)
OV_READER_CONST_TEXT(Encoding, xmlTextReaderConstEncoding)
OV_READER_UNUSED(Reserved1)
OV_READER_PLAIN_INT(HasAttributes, xmlTextReaderHasAttributes, PRInt32)
OV_READER_PLAIN_INT(HasValue, xmlTextReaderHasValue, PRInt32)
OV_READER_PLAIN_INT(IsDefault, xmlTextReaderIsDefault, PRInt32)
OV_READER_PLAIN_INT(IsEmptyElement, xmlTextReaderIsEmptyElement, PRInt32)
OV_READER_PLAIN_INT(LineNumber, xmlTextReaderGetParserLineNumber, PRInt32)
OV_READER_PLAIN_INT(ColumnNumber, xmlTextReaderGetParserColumnNumber, PRInt32)
OV_READER_CONST_TEXT(LocalName, xmlTextReaderConstLocalName)
OV_READER_CONST_TEXT(Name, xmlTextReaderConstName)
OV_READER_UNUSED(Reserved2)
OV_READER_UNUSED(Reserved3)
OV_READER_CONST_TEXT(NamespaceUri, xmlTextReaderConstNamespaceUri)
OV_READER_PLAIN_INT(NodeType, xmlTextReaderNodeType, PRInt16)
OV_READER_UNUSED(Reserved4)
OV_READER_UNUSED(Reserved5)
OV_READER_CONST_TEXT(Prefix, xmlTextReaderConstPrefix)
OV_READER_PLAIN_INT(QuoteChar, xmlTextReaderQuoteChar, char)
OV_READER_PLAIN_INT(ReadState, xmlTextReaderReadState, PRInt16)
OV_READER_CONST_TEXT(Value, xmlTextReaderConstValue)
OV_READER_CONST_TEXT(XmlLang, xmlTextReaderConstXmlLang)
OV_READER_UNUSED(Reserved6)
OV_READER_INT(ReadAttributeValue, xmlTextReaderReadAttributeValue, PRInt32)

NS_IMETHODIMP ovXmlTextReader::GetPreserveWhitespace(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mPreserveWhitespace ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::SetPreserveWhitespace(PRBool aValue) {
  // Takes effect with the next Read; nodes already passed over do not come back.
  mPreserveWhitespace = aValue != PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::Init(nsIInputStream* aStream) {
  if (IsSubtree()) return NS_ERROR_NOT_IMPLEMENTED;
  // A live parser gives NS_ERROR_UNEXPECTED, while one that was closed gives NS_ERROR_FAILURE
  // further down.
  if (mReader) return NS_ERROR_UNEXPECTED;
  NS_ENSURE_ARG(aStream);
  // A reader is initialised once: after Close the stream is still here.
  if (mStream) return NS_ERROR_FAILURE;
  ovXmlEntityGuard::InitLibrary();
  // libxml2 holds this as a plain pointer without a reference, so the parser and buffer must be
  // freed before the object goes; the destructor sees to that through Close.
  // XML_CHAR_ENCODING_NONE leaves the encoding to be detected from the input.
  mInput = xmlParserInputBufferCreateIO(ReadStream, CloseStream, this, XML_CHAR_ENCODING_NONE);
  NS_ENSURE_TRUE(mInput, NS_ERROR_OUT_OF_MEMORY);
  // Set before the parser is made, because xmlNewTextReader may already ask for the first bytes
  // and ReadStream fails without a stream. Set after the buffer exists, so that running out of
  // memory there leaves Init open to another try.
  mStream = aStream;
  ovXmlEntityGuard guard;
  mReader = xmlNewTextReader(mInput, nullptr);
  if (!mReader) return NS_ERROR_FAILURE;
  // Failures reach the caller as results; libxml2 prints nothing.
  xmlTextReaderSetStructuredErrorHandler(mReader, IgnoreError, nullptr);
  // Entity references reach the caller as their text; the DTD subset and
  // external entities stay unopened (the guard refuses them).
  if (xmlTextReaderSetParserProp(mReader, XML_PARSER_SUBST_ENTITIES, 1) != 0) return NS_ERROR_FAILURE;
  if (xmlTextReaderSetParserProp(mReader, XML_PARSER_LOADDTD, 0) != 0) return NS_ERROR_FAILURE;
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::Close() {
  if (IsSubtree()) return NS_ERROR_NOT_IMPLEMENTED;
  if (mReader) {
    // The parser goes first because it still points at the buffer. It does not free a buffer that
    // was passed to xmlNewTextReader, so that is done separately below. With both pointers
    // cleared, a second Close does nothing.
    xmlFreeTextReader(mReader);
    mReader = nullptr;
  }
  if (mInput) {
    xmlFreeParserInputBuffer(mInput);
    mInput = nullptr;
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::GetAttributeNo(PRInt32 aIndex, nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  TakeText(xmlTextReaderGetAttributeNo(reader, aIndex), aResult);
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::GetAttributeNs(const nsACString& aLocalName, const nsACString& aNamespaceUri,
                                              nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  nsCString name(aLocalName), ns(aNamespaceUri);
  TakeText(xmlTextReaderGetAttributeNs(reader, AsXml(name), AsXml(ns)), aResult);
  return NS_OK;
}

// Takes the name as written in the tag, prefix included; GetAttributeNs looks up by local name and
// namespace instead. The cursor does not move.
NS_IMETHODIMP ovXmlTextReader::GetAttribute(const nsACString& aName, nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  nsCString name(aName);
  TakeText(xmlTextReaderGetAttribute(reader, AsXml(name)), aResult);
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::LookupNamespace(const nsACString& aPrefix, nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  nsCString prefix(aPrefix);
  TakeText(xmlTextReaderLookupNamespace(reader, AsXml(prefix)), aResult);
  return NS_OK;
}

// After a true result the accessors describe the attribute, not its element, until MoveToElement
// or the next Read. False means there is no such attribute.
NS_IMETHODIMP ovXmlTextReader::MoveToAttributeNo(PRInt32 aIndex, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_READER_OR_FAIL(reader)
  return BooleanOf(xmlTextReaderMoveToAttributeNo(reader, aIndex), aResult);
}

NS_IMETHODIMP ovXmlTextReader::MoveToAttributeNs(const nsACString& aLocalName, const nsACString& aNamespaceUri,
                                                 PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_READER_OR_FAIL(reader)
  nsCString name(aLocalName), ns(aNamespaceUri);
  return BooleanOf(xmlTextReaderMoveToAttributeNs(reader, AsXml(name), AsXml(ns)), aResult);
}

NS_IMETHODIMP ovXmlTextReader::MoveToAttribute(const nsACString& aName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_READER_OR_FAIL(reader)
  nsCString name(aName);
  return BooleanOf(xmlTextReaderMoveToAttribute(reader, AsXml(name)), aResult);
}

// Gives false when the cursor was not on an attribute and so did not have to move.
NS_IMETHODIMP ovXmlTextReader::MoveToElement(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_READER_OR_FAIL(reader)
  return BooleanOf(xmlTextReaderMoveToElement(reader), aResult);
}

NS_IMETHODIMP ovXmlTextReader::MoveToFirstAttribute(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_READER_OR_FAIL(reader)
  return BooleanOf(xmlTextReaderMoveToFirstAttribute(reader), aResult);
}

// From the element itself this goes to the first attribute, so a loop over all attributes needs no
// separate first step.
NS_IMETHODIMP ovXmlTextReader::MoveToNextAttribute(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_READER_OR_FAIL(reader)
  return BooleanOf(xmlTextReaderMoveToNextAttribute(reader), aResult);
}

NS_IMETHODIMP ovXmlTextReader::Read(PRBool* aMore) {
  NS_ENSURE_ARG_POINTER(aMore);
  // The end of the subtree is checked before moving, so the parent is never read past it. For a
  // subtree taken at a in <r><a><b/></a></r>, the start depth is 1: the first Read gives b at
  // depth 2, the second gives the end tag of a at depth 1, and the third gives false with the
  // parent still on that end tag.
  if (IsSubtree()) {
    PRInt16 type = 0;
    PRInt32 depth = 0;
    nsresult rv = mParent->NodeType(&type);
    if (NS_FAILED(rv)) return rv;
    rv = mParent->Depth(&depth);
    if (NS_FAILED(rv)) return rv;
    if (depth == mStartDepth) {
      PRInt32 empty = 0;
      if (type == OV_XML_NODE_ELEMENT) mParent->IsEmptyElement(&empty);
      // An empty element gets no end tag node of its own, so a root such as <a/> has to end the
      // subtree at once; otherwise the walk would run on into its siblings.
      if ((type == OV_XML_NODE_ELEMENT && empty == 1) || type == OV_XML_NODE_END_ELEMENT) {
        *aMore = PR_FALSE;
        return NS_OK;
      }
    }
    // The parent takes the guard, and its own white space setting decides which nodes are skipped.
    return mParent->Read(aMore);
  }

  ovXmlEntityGuard guard;
  return ReadGuarded(aMore);
}

// The caller must hold an ovXmlEntityGuard. Unless white space is preserved, one call may step
// over several nodes before it returns.
nsresult ovXmlTextReader::ReadGuarded(PRBool* aMore) {
  OV_READER_OR_FAIL(reader)
  for (;;) {
    int result = xmlTextReaderRead(reader);
    // aMore is not set by the failing step, so callers must look at the result first.
    if (result == -1) return NS_ERROR_UNEXPECTED;
    *aMore = result == 1 ? PR_TRUE : PR_FALSE;
    // At the end of the input there is no node whose type could be asked for, so the loop leaves
    // before the type check.
    if (mPreserveWhitespace || result != 1) return NS_OK;
    int type = xmlTextReaderNodeType(reader);
    if (type != OV_XML_NODE_WHITESPACE && type != OV_XML_NODE_SIGNIFICANT_WHITESPACE) return NS_OK;
  }
}

// libxml2 parses the whole content of the node to build this text, hence the guard, but the cursor
// stays on the node. If it returns null, the caller sees an empty text and NS_OK.
NS_IMETHODIMP ovXmlTextReader::ReadInnerXml(nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  ovXmlEntityGuard guard;
  TakeText(xmlTextReaderReadInnerXml(reader), aResult);
  return NS_OK;
}

// Like ReadInnerXml, but with the markup of the node itself around its content.
NS_IMETHODIMP ovXmlTextReader::ReadOuterXml(nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  ovXmlEntityGuard guard;
  TakeText(xmlTextReaderReadOuterXml(reader), aResult);
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::ReadString(nsACString& aResult) {
  OV_READER_OR_FAIL(reader)
  ovXmlEntityGuard guard;
  TakeText(xmlTextReaderReadString(reader), aResult);
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextReader::GetSubtreeReader(ovIXmlTextReader** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (IsSubtree()) return NS_ERROR_NOT_IMPLEMENTED;
  PRInt32 depth = 0;
  // Also turns away a reader without a parser, since Depth fails then.
  if (NS_FAILED(Depth(&depth))) return NS_ERROR_FAILURE;
  nsRefPtr<ovXmlTextReader> subtree = new (std::nothrow) ovXmlTextReader();
  if (!subtree) return NS_ERROR_FAILURE;
  // A strong reference: the parent and its parser stay until the last subtree reader is gone.
  subtree->mParent = this;
  subtree->mStartDepth = depth;
  subtree->mPreserveWhitespace = mPreserveWhitespace;
  *aResult = subtree.forget().take();
  return NS_OK;
}
