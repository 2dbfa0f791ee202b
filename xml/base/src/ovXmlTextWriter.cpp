/*
 * Writes XML to an output stream through a libxml2 text writer. Each writing call first asks Ready
 * whether there is a writer and a working stream, then checks names and most texts, hands them to
 * libxml2 and turns the answer into a result with Outcome. libxml2 buffers the output and passes
 * it on through WriteStream, so a stream error may show only in a later call; it is kept in
 * mStreamError until the next Init. Init comes first, and Close pushes out what is still buffered.
 */
#include "xml/base/src/ovXmlTextWriter.h"

#include <libxml/xmlIO.h>
#include <libxml/tree.h>

#include <cstring>

#include "security/src/ovNSSUtils.h"
#include "xml/base/src/ovXmlEntityGuard.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovXmlTextWriter, ovIXmlTextWriter)

namespace {

const xmlChar* AsXml(const nsCString& aText) { return reinterpret_cast<const xmlChar*>(aText.get()); }

// IsCarriable comes first because it sees the whole length: a zero byte would end the C string
// early, and xmlValidateName would judge only the part before it. Colons are allowed here, while
// empty names are not.
bool IsName(const nsCString& aName) {
  return ovXmlTextWriter::IsCarriable(aName.View()) && xmlValidateName(AsXml(aName), 0) == 0;
}

}  // namespace

ovXmlTextWriter::ovXmlTextWriter() = default;

ovXmlTextWriter::~ovXmlTextWriter() { Free(); }

// Freeing the writer also closes its output buffer, which can still call WriteStream, so mStream
// has to be in place. In the destructor it is, since members go only after the body has run.
void ovXmlTextWriter::Free() {
  if (mWriter) {
    xmlFreeTextWriter(mWriter);
    mWriter = nullptr;
  }
}

// A name without a colon, for prefixes and local names given apart. An empty name fails, so
// callers that allow an empty prefix test for that first.
bool ovXmlTextWriter::IsNCName(const nsACString& aName) {
  nsCString name(aName);
  return IsCarriable(name.View()) && xmlValidateNCName(AsXml(name), 0) == 0;
}

// True if the text is well-formed UTF-8 made only of characters XML 1.0 allows. Empty text passes;
// a zero byte does not, which matters because libxml2 gets these texts as C strings.
bool ovXmlTextWriter::IsCarriable(std::string_view aText) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText.data());
  const unsigned char* end = p + aText.size();
  while (p < end) {
    // Eight plain ASCII bytes at a time (no byte past 0x7F or below 0x20):
    // every packet's text passes here before it is written.
    while (end - p >= 8) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, since p may have any alignment. When a
      // word is not plain, one character is checked below and the word test is tried again from
      // the next.
      std::memcpy(&word, p, sizeof(word));
      if (ovXmlWord::Plain(word)) {
        p += 8;
      } else {
        break;
      }
    }
    if (p == end) break;
    unsigned c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
      ++p;
      continue;
    }
    unsigned length, code, least;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Checked before the following bytes are read, so a sequence cut off at the end is refused
    // without reading past it.
    if (size_t(end - p) < length) return false;
    for (unsigned i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // C3 A9 gives (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and passes; C0 80 gives 0 and is
    // refused, as two bytes were used where one would do.
    if (code < least || code > 0x10FFFF) return false;           // overlong, beyond Unicode
    if (code >= 0xD800 && code <= 0xDFFF) return false;          // surrogates
    if (code == 0xFFFE || code == 0xFFFF) return false;
    p += length;
  }
  return true;
}

int ovXmlTextWriter::WriteStream(void* aContext, const char* aBuffer, int aLength) {
  ovXmlTextWriter* self = static_cast<ovXmlTextWriter*>(aContext);
  if (!self->mStream) return -1;
  // After the first failure nothing more goes to the stream, so it gets no later output with a gap
  // before it.
  if (NS_FAILED(self->mStreamError)) return -1;
  if (aLength <= 0) return 0;
  nsresult rv = OV_WriteAll(self->mStream, aBuffer, PRUint32(aLength));
  if (NS_FAILED(rv)) {
    self->mStreamError = rv;
    return -1;
  }
  return aLength;
}

// Reports success and leaves the stream open; closing it is up to its owner.
int ovXmlTextWriter::CloseStream(void*) { return 0; }

nsresult ovXmlTextWriter::Ready() const {
  if (!mWriter) return NS_ERROR_FAILURE;
  return mStreamError;
}

// The stream's own error wins over libxml2's plain -1, because it tells the caller more.
nsresult ovXmlTextWriter::Outcome(int aResult) const {
  if (NS_FAILED(mStreamError)) return mStreamError;
  return aResult < 0 ? NS_ERROR_FAILURE : NS_OK;
}

#define OV_WRITER_READY()              \
  do {                                 \
    nsresult _ready = Ready();         \
    if (NS_FAILED(_ready)) return _ready; \
  } while (0)

// Returns from the calling method before libxml2 is given anything, so a refused text leaves no
// partial markup.
#define OV_WRITER_TEXT(_text)                                          \
  if (!IsCarriable((_text).View())) return NS_ERROR_ILLEGAL_VALUE;

NS_IMETHODIMP ovXmlTextWriter::Reserved1(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovXmlTextWriter::Reserved2(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovXmlTextWriter::Reserved3(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovXmlTextWriter::Reserved4(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }

// libxml2 takes this as on or off, not as a width; the width comes from the indent string.
NS_IMETHODIMP ovXmlTextWriter::SetIndent(PRInt32 aIndent) {
  OV_WRITER_READY();
  return Outcome(xmlTextWriterSetIndent(mWriter, aIndent));
}

NS_IMETHODIMP ovXmlTextWriter::SetIndentString(const nsACString& aText) {
  OV_WRITER_READY();
  nsCString text(aText);
  OV_WRITER_TEXT(text)
  return Outcome(xmlTextWriterSetIndentString(mWriter, AsXml(text)));
}

NS_IMETHODIMP ovXmlTextWriter::Init(nsIOutputStream* aStream) {
  NS_ENSURE_ARG(aStream);
  ovXmlEntityGuard::InitLibrary();
  // The old writer goes before mStream changes, so its buffered bytes still reach the old stream.
  // The error is cleared only afterwards, so a failure in that last write does not carry over to
  // the new stream.
  Free();
  mStream = aStream;
  mStreamError = NS_OK;
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(WriteStream, CloseStream, this, nullptr);
  NS_ENSURE_TRUE(out, NS_ERROR_OUT_OF_MEMORY);
  mWriter = xmlNewTextWriter(out);  // owns out from here, also on failure
  NS_ENSURE_TRUE(mWriter, NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

NS_IMETHODIMP ovXmlTextWriter::Close() {
  if (!mWriter) return NS_OK;
  // Flushed before freeing so that a failure in the last write can be reported. A second Close
  // finds no writer and succeeds.
  int flushed = xmlTextWriterFlush(mWriter);
  Free();
  return Outcome(flushed);
}

NS_IMETHODIMP ovXmlTextWriter::Flush() {
  if (!mStream) return NS_OK;
  if (NS_FAILED(mStreamError)) return mStreamError;
  return mStream->Flush();
}

NS_IMETHODIMP ovXmlTextWriter::StartDocument(const nsACString& aVersion, const nsACString& aEncoding,
                                             const nsACString& aStandalone) {
  OV_WRITER_READY();
  nsCString version(aVersion), encoding(aEncoding), standalone(aStandalone);
  OV_WRITER_TEXT(version)
  OV_WRITER_TEXT(encoding)
  OV_WRITER_TEXT(standalone)
  return Outcome(xmlTextWriterStartDocument(mWriter, version.get(), encoding.get(), standalone.get()));
}

// libxml2 ends every element still open, so callers need not balance them first.
NS_IMETHODIMP ovXmlTextWriter::EndDocument() {
  OV_WRITER_READY();
  return Outcome(xmlTextWriterEndDocument(mWriter));
}

NS_IMETHODIMP ovXmlTextWriter::StartComment() {
  OV_WRITER_READY();
  return Outcome(xmlTextWriterStartComment(mWriter));
}

NS_IMETHODIMP ovXmlTextWriter::WriteComment(const nsACString& aText) {
  OV_WRITER_READY();
  nsCString text(aText);
  OV_WRITER_TEXT(text)
  return Outcome(xmlTextWriterWriteComment(mWriter, AsXml(text)));
}

NS_IMETHODIMP ovXmlTextWriter::EndComment() {
  OV_WRITER_READY();
  return Outcome(xmlTextWriterEndComment(mWriter));
}

NS_IMETHODIMP ovXmlTextWriter::StartElement(const nsACString& aName) {
  OV_WRITER_READY();
  nsCString name(aName);
  if (!IsName(name)) return NS_ERROR_ILLEGAL_VALUE;
  return Outcome(xmlTextWriterStartElement(mWriter, AsXml(name)));
}

// An empty prefix or namespace goes on as null, which makes libxml2 leave it out. Prefix "p", name
// "a" and namespace "u" give <p:a xmlns:p="u">; without a namespace no declaration is written.
NS_IMETHODIMP ovXmlTextWriter::StartElementNS(const nsACString& aPrefix, const nsACString& aName,
                                              const nsACString& aNamespaceUri) {
  OV_WRITER_READY();
  nsCString prefix(aPrefix), name(aName), ns(aNamespaceUri);
  if ((!prefix.IsEmpty() && !IsNCName(prefix)) || !IsNCName(name)) return NS_ERROR_ILLEGAL_VALUE;
  OV_WRITER_TEXT(ns)
  return Outcome(xmlTextWriterStartElementNS(mWriter, prefix.IsEmpty() ? nullptr : AsXml(prefix), AsXml(name),
                                             ns.IsEmpty() ? nullptr : AsXml(ns)));
}

NS_IMETHODIMP ovXmlTextWriter::EndElement() {
  OV_WRITER_READY();
  return Outcome(xmlTextWriterEndElement(mWriter));
}

NS_IMETHODIMP ovXmlTextWriter::WriteRaw(const nsACString& aText) {
  OV_WRITER_READY();
  nsCString text(aText);
  return Outcome(xmlTextWriterWriteRaw(mWriter, AsXml(text)));
}

NS_IMETHODIMP ovXmlTextWriter::WriteString(const nsACString& aText) {
  OV_WRITER_READY();
  nsCString text(aText);
  OV_WRITER_TEXT(text)
  return Outcome(xmlTextWriterWriteString(mWriter, AsXml(text)));
}

NS_IMETHODIMP ovXmlTextWriter::WriteBase64(const char* aBytes, PRUint32 aLength) {
  OV_WRITER_READY();
  if (!aBytes && aLength) return NS_ERROR_INVALID_ARG;
  // libxml2 refuses null data even for a length of 0, so an empty string stands in and nothing is
  // encoded.
  return Outcome(xmlTextWriterWriteBase64(mWriter, aBytes ? aBytes : "", 0, int(aLength)));
}

NS_IMETHODIMP ovXmlTextWriter::WriteBinHex(const char* aBytes, PRUint32 aLength) {
  OV_WRITER_READY();
  if (!aBytes && aLength) return NS_ERROR_INVALID_ARG;
  return Outcome(xmlTextWriterWriteBinHex(mWriter, aBytes ? aBytes : "", 0, int(aLength)));
}

// Works only while the start tag is open: after StartElement and before any content. libxml2
// escapes the value.
NS_IMETHODIMP ovXmlTextWriter::WriteAttribute(const nsACString& aName, const nsACString& aValue) {
  OV_WRITER_READY();
  nsCString name(aName), value(aValue);
  if (!IsName(name)) return NS_ERROR_ILLEGAL_VALUE;
  OV_WRITER_TEXT(value)
  return Outcome(xmlTextWriterWriteAttribute(mWriter, AsXml(name), AsXml(value)));
}

NS_IMETHODIMP ovXmlTextWriter::WriteAttributeNS(const nsACString& aPrefix, const nsACString& aName,
                                                const nsACString& aNamespaceUri, const nsACString& aContent) {
  OV_WRITER_READY();
  nsCString prefix(aPrefix), name(aName), ns(aNamespaceUri), content(aContent);
  if ((!prefix.IsEmpty() && !IsNCName(prefix)) || !IsNCName(name)) return NS_ERROR_ILLEGAL_VALUE;
  OV_WRITER_TEXT(ns)
  OV_WRITER_TEXT(content)
  return Outcome(xmlTextWriterWriteAttributeNS(mWriter, prefix.IsEmpty() ? nullptr : AsXml(prefix), AsXml(name),
                                               ns.IsEmpty() ? nullptr : AsXml(ns), AsXml(content)));
}

NS_IMETHODIMP ovXmlTextWriter::WritePI(const nsACString& aTarget, const nsACString& aContent) {
  OV_WRITER_READY();
  nsCString target(aTarget), content(aContent);
  // A target of "xml" in any case passes this check but is refused by libxml2, and so comes back
  // as NS_ERROR_FAILURE.
  if (!IsName(target)) return NS_ERROR_ILLEGAL_VALUE;
  OV_WRITER_TEXT(content)
  return Outcome(xmlTextWriterWritePI(mWriter, AsXml(target), AsXml(content)));
}

// The content goes out as it is, without the escaping that WriteString gives element text.
NS_IMETHODIMP ovXmlTextWriter::WriteCDATA(const nsACString& aContent) {
  OV_WRITER_READY();
  nsCString content(aContent);
  OV_WRITER_TEXT(content)
  return Outcome(xmlTextWriterWriteCDATA(mWriter, AsXml(content)));
}
