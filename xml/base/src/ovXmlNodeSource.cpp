#include "xml/base/src/ovXmlNodeSource.h"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "xml/base/src/ovXmlEntityGuard.h"
#include "xml/base/src/ovXmlTextReader.h"

namespace {

// Text given to the parser at once: big enough that a call costs little
// beside its parsing, small enough that the nodes it queues stay few and
// their slots are used again by the next piece.
constexpr size_t kPiece = 8 * 1024;
// Node types the walk meets beside those of ovIXmlTextReader.h.
constexpr PRInt16 kCData = 4;
constexpr PRInt16 kInstruction = 7;
constexpr PRInt16 kComment = 8;

ovXmlNodeSource* SourceOf(void* aContext) { return static_cast<ovXmlNodeSource*>(aContext); }

void IgnoreError(void*, xmlErrorPtr) {}

bool IsXmlBlank(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\n' || aChar == '\r'; }

void CopyText(const xmlChar* aText, nsCString& aResult) {
  if (aText) {
    aResult.Assign(reinterpret_cast<const char*>(aText));
  } else {
    aResult.Truncate();
  }
}

}  // namespace

ovXmlNodeSource::ovXmlNodeSource(ovXmlTextReader* aReader)
    : mReader(aReader), mRaw(aReader->Raw()), mGuardDepth(ovXmlEntityGuard::ThreadDepth()) {}

ovXmlNodeSource::ovXmlNodeSource(std::string_view aText) : mText(aText) {}

ovXmlNodeSource::~ovXmlNodeSource() {
  if (mContext) xmlFreeParserCtxt(mContext);
}

bool ovXmlNodeSource::SawContent() const {
  if (mReader) return mReader->SawContent();
  return std::any_of(mText.begin(), mText.end(), [](char aChar) { return !IsXmlBlank(aChar); });
}

nsresult ovXmlNodeSource::Read(PRBool* aMore) {
  if (mReader) {
    ovXmlEntityGuard guard(mGuardDepth);
    return mReader->ReadGuarded(aMore);
  }
  *aMore = PR_FALSE;
  if (mPosition + 1 < mCount) {
    ++mPosition;
    *aMore = PR_TRUE;
    return NS_OK;
  }
  mCount = 0;
  mPosition = 0;
  nsresult rv = Fill();
  if (NS_FAILED(rv)) return rv;
  *aMore = mCount > 0 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

nsresult ovXmlNodeSource::Fill() {
  if (!mContext && !mEnded && !mFailed) {
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = OnStartElement;
    handler.endElementNs = OnEndElement;
    // Both, so that libxml2 never tells white space apart by itself.
    handler.characters = OnCharacters;
    handler.ignorableWhitespace = OnCharacters;
    handler.cdataBlock = OnCData;
    handler.comment = OnComment;
    handler.processingInstruction = OnInstruction;
    handler.internalSubset = OnDocType;
    handler.serror = IgnoreError;
    ovXmlEntityGuard::InitLibrary();
    // The first bytes tell the encoding, as for the reader.
    size_t head = std::min<size_t>(4, mText.size());
    mContext = xmlCreatePushParserCtxt(&handler, this, mText.data(), int(head), nullptr);
    if (!mContext) return NS_ERROR_OUT_OF_MEMORY;
    // As the reader is set: entity references as their text (here only the
    // predefined ones and character references, in attribute values too,
    // such as a namespace name).
    mContext->replaceEntities = 1;
    mContext->options |= XML_PARSE_NONET | XML_PARSE_NOENT;
    mFed = head;
    try {
      mNodes.reserve(std::min<size_t>(mText.size(), kPiece) / 16 + 8);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  while (mCount == 0) {
    if (mFailed) return NS_ERROR_UNEXPECTED;
    if (mEnded) return NS_OK;
    size_t piece = std::min(kPiece, mText.size() - mFed);
    bool last = mFed + piece == mText.size();
    int result;
    {
      ovXmlEntityGuard guard;
      result = xmlParseChunk(mContext, mText.data() + mFed, int(piece), last ? 1 : 0);
    }
    mFed += piece;
    mEnded = last;
    // What the reader does: any error the parser reports fails the walk,
    // with the nodes of that piece.
    if (result != 0 || mFailed) {
      mFailed = true;
      mCount = 0;
      return NS_ERROR_UNEXPECTED;
    }
  }
  return NS_OK;
}

nsresult ovXmlNodeSource::Finish() {
  if (mReader) return NS_OK;
  PRBool more = PR_TRUE;
  while (more) {
    nsresult rv = Read(&more);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

void ovXmlNodeSource::Fail(bool aNeedsReader) {
  mFailed = true;
  if (aNeedsReader) mNeedsReader = true;
  xmlStopParser(mContext);
}

ovXmlNodeSource::Node& ovXmlNodeSource::Push(PRInt16 aType) {
  if (mCount == mNodes.size()) mNodes.emplace_back();
  Node& node = mNodes[mCount++];
  node.mType = aType;
  node.mDepth = mDepthNow;
  node.mEmpty = false;
  node.mName = nullptr;
  node.mNamespace = nullptr;
  node.mValue.clear();
  return node;
}

void ovXmlNodeSource::FlushText() {
  if (!mPendingType) return;
  Node& node = Push(mPendingType);
  node.mValue.swap(mPending);
  mPending.clear();
  mPendingType = 0;
}

void ovXmlNodeSource::Gather(PRInt16 aType, const xmlChar* aText, int aLength) {
  // Outside the document element there are no text nodes.
  if (mDepthNow == 0 || mFailed) return;
  if (mPendingType != aType) FlushText();
  // The reader's tree refuses a text node this long without the option
  // for huge documents: so does the walk.
  if (aType == OV_XML_NODE_TEXT && mPending.size() + size_t(aLength) > XML_MAX_TEXT_LENGTH) {
    Fail(false);
    return;
  }
  try {
    mPending.append(reinterpret_cast<const char*>(aText), size_t(aLength));
  } catch (const std::bad_alloc&) {
    Fail(false);
    return;
  }
  mPendingType = aType;
}

void ovXmlNodeSource::OnStartElement(void* aContext, const xmlChar* aLocalName, const xmlChar* aPrefix,
                                     const xmlChar* aURI, int, const xmlChar**, int, int, const xmlChar**) {
  ovXmlNodeSource* self = SourceOf(aContext);
  if (self->mFailed) return;
  self->FlushText();
  // The reader's tree holds no deeper nesting without the option for
  // huge documents.
  if (unsigned(self->mDepthNow) > xmlParserMaxDepth) {
    self->Fail(false);
    return;
  }
  xmlParserCtxtPtr context = self->mContext;
  const xmlChar* name = self->NameOf(aLocalName, aPrefix, aURI);
  Node* node;
  try {
    node = &self->Push(OV_XML_NODE_ELEMENT);
  } catch (const std::bad_alloc&) {
    self->Fail(false);
    return;
  }
  node->mName = name;
  node->mNamespace = aURI;
  // How the reader tells <a/> from <a></a>: the input still at "/>".
  const xmlChar* at = context->input ? context->input->cur : nullptr;
  node->mEmpty = at && at[0] == '/' && at[1] == '>';
  self->mLastStartEmpty = node->mEmpty;
  ++self->mDepthNow;
}

void ovXmlNodeSource::OnEndElement(void* aContext, const xmlChar* aLocalName, const xmlChar* aPrefix,
                                   const xmlChar* aURI) {
  ovXmlNodeSource* self = SourceOf(aContext);
  if (self->mFailed) return;
  self->FlushText();
  --self->mDepthNow;
  // An empty element is one node; others end with an end node.
  if (self->mLastStartEmpty) {
    self->mLastStartEmpty = false;
    return;
  }
  try {
    Node& node = self->Push(OV_XML_NODE_END_ELEMENT);
    node.mName = self->NameOf(aLocalName, aPrefix, aURI);
    node.mNamespace = aURI;
  } catch (const std::bad_alloc&) {
    self->Fail(false);
  }
}

const xmlChar* ovXmlNodeSource::NameOf(const xmlChar* aLocalName, const xmlChar* aPrefix, const xmlChar* aURI) {
  // An undeclared prefix stays part of the name, as in the reader's tree.
  if (aPrefix && !aURI) {
    const xmlChar* qualified = xmlDictQLookup(mContext->dict, aPrefix, aLocalName);
    if (qualified) return qualified;
  }
  return aLocalName;
}

void ovXmlNodeSource::OnCharacters(void* aContext, const xmlChar* aText, int aLength) {
  SourceOf(aContext)->mLastStartEmpty = false;
  SourceOf(aContext)->Gather(OV_XML_NODE_TEXT, aText, aLength);
}

void ovXmlNodeSource::OnCData(void* aContext, const xmlChar* aText, int aLength) {
  SourceOf(aContext)->mLastStartEmpty = false;
  SourceOf(aContext)->Gather(kCData, aText, aLength);
}

void ovXmlNodeSource::OnComment(void* aContext, const xmlChar*) {
  ovXmlNodeSource* self = SourceOf(aContext);
  if (self->mFailed) return;
  self->mLastStartEmpty = false;
  self->FlushText();
  try {
    self->Push(kComment);
  } catch (const std::bad_alloc&) {
    self->Fail(false);
  }
}

void ovXmlNodeSource::OnInstruction(void* aContext, const xmlChar*, const xmlChar*) {
  ovXmlNodeSource* self = SourceOf(aContext);
  if (self->mFailed) return;
  self->mLastStartEmpty = false;
  self->FlushText();
  try {
    self->Push(kInstruction);
  } catch (const std::bad_alloc&) {
    self->Fail(false);
  }
}

void ovXmlNodeSource::OnDocType(void* aContext, const xmlChar*, const xmlChar*, const xmlChar*) {
  SourceOf(aContext)->Fail(true);
}

PRInt16 ovXmlNodeSource::NodeType() const {
  if (mReader) return PRInt16(xmlTextReaderNodeType(mRaw));
  if (mPosition >= mCount) return 0;
  const Node& node = mNodes[mPosition];
  if (node.mType != OV_XML_NODE_TEXT) return node.mType;
  // As the reader: a text node of only white space is white space.
  bool blank = std::all_of(node.mValue.begin(), node.mValue.end(), IsXmlBlank);
  return blank ? OV_XML_NODE_WHITESPACE : OV_XML_NODE_TEXT;
}

PRInt32 ovXmlNodeSource::Depth() const {
  if (mReader) return xmlTextReaderDepth(mRaw);
  return mPosition < mCount ? mNodes[mPosition].mDepth : -1;
}

bool ovXmlNodeSource::IsEmptyElement() const {
  if (mReader) return xmlTextReaderIsEmptyElement(mRaw) == 1;
  return mPosition < mCount && mNodes[mPosition].mEmpty;
}

void ovXmlNodeSource::LocalName(nsCString& aResult) const {
  if (mReader) return CopyText(xmlTextReaderConstLocalName(mRaw), aResult);
  CopyText(mPosition < mCount ? mNodes[mPosition].mName : nullptr, aResult);
}

void ovXmlNodeSource::NamespaceUri(nsCString& aResult) const {
  if (mReader) return CopyText(xmlTextReaderConstNamespaceUri(mRaw), aResult);
  CopyText(mPosition < mCount ? mNodes[mPosition].mNamespace : nullptr, aResult);
}

void ovXmlNodeSource::TakeValue(nsCString& aResult) {
  if (mReader || mPosition >= mCount) return Value(aResult);
  std::string& value = mNodes[mPosition].mValue;
  aResult.Storage().swap(value);
  value.clear();
}

void ovXmlNodeSource::Value(nsCString& aResult) const {
  if (mReader) return CopyText(xmlTextReaderConstValue(mRaw), aResult);
  if (mPosition < mCount) {
    aResult.Assign(mNodes[mPosition].mValue);
  } else {
    aResult.Truncate();
  }
}
