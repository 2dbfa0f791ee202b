// libxml2's streaming writer onto a platform output stream,
// `@ovelandi/xml/text-writer;1`. One thread per object.
//
// Every write answers NS_ERROR_FAILURE before Init. A text that XML 1.0
// cannot carry (malformed UTF-8, a C0 control other than TAB, LF and CR,
// U+FFFE or U+FFFF) or a name that is not an XML name is refused with
// NS_ERROR_ILLEGAL_VALUE before anything is written. Once the output
// stream has refused bytes, that failure is the answer of every later
// operation and of Close; libxml2's own failures are NS_ERROR_FAILURE.
// WriteRaw writes its text unchecked. Close writes out what libxml2 still
// buffers; the stream itself is never closed. The Reserved* slots answer
// NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_INCLUDE_OVIXMLTEXTWRITER_H_
#define OV_INCLUDE_OVIXMLTEXTWRITER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIOutputStream;

#define OV_XMLTEXTWRITER_CONTRACTID "@ovelandi/xml/text-writer;1"
#define OV_XMLTEXTWRITER_CID \
  { 0x1ae595be, 0x6c77, 0x484c, { 0xa6, 0xb1, 0x7e, 0xa7, 0x7e, 0x2e, 0x6c, 0x64 } }

// Callers reach the interface through this value, so a change to the methods or their order needs
// a new one. Otherwise a caller built on the old layout would still get the object and call the
// wrong slots.
#define OV_IXMLTEXTWRITER_IID \
  { 0xb429cb9a, 0x985f, 0x487b, { 0xb1, 0xb7, 0x0e, 0xa3, 0x55, 0x38, 0x6e, 0xfa } }

// The order of the methods is a binary contract: after the three slots of nsISupports, Reserved1
// is the fourth entry of the virtual table and SetIndent the fifth. Moving or removing a method
// shifts the ones after it.
class ovIXmlTextWriter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLTEXTWRITER_IID)

  NS_IMETHOD Reserved1(PRInt32 aValue) = 0;
  // For libxml2 this is a switch, not a width: 1 turns indentation on, and the width comes from
  // the indent string.
  NS_IMETHOD SetIndent(PRInt32 aIndent) = 0;
  // Holds its place in the table; dropping it would move SetIndentString and the later methods up
  // one slot.
  NS_IMETHOD Reserved2(PRInt32 aValue) = 0;
  // Written once per nesting level: with two spaces, a grandchild of the root starts after four.
  NS_IMETHOD SetIndentString(const nsACString& aText) = 0;
  NS_IMETHOD Reserved3(PRInt32 aValue) = 0;
  NS_IMETHOD Reserved4(PRInt32 aValue) = 0;
  NS_IMETHOD Init(nsIOutputStream* aStream) = 0;
  // Because output is buffered, a write can succeed and its bytes be refused only here, so the
  // result of Close matters as much as that of the writes.
  NS_IMETHOD Close() = 0;
  NS_IMETHOD Flush() = 0;
  // Has to precede any content, since it writes the XML declaration. aStandalone is the text "yes"
  // or "no", not a flag.
  NS_IMETHOD StartDocument(const nsACString& aVersion, const nsACString& aEncoding,
                           const nsACString& aStandalone) = 0;
  // libxml2 ends whatever is still open, innermost first.
  NS_IMETHOD EndDocument() = 0;
  // Text passed to WriteString from here to EndComment becomes the comment's body; WriteComment
  // does the three steps in one call.
  NS_IMETHOD StartComment() = 0;
  NS_IMETHOD WriteComment(const nsACString& aText) = 0;
  NS_IMETHOD EndComment() = 0;
  // The start tag stays unfinished until content or the end follows, which is what lets attributes
  // be added after this call.
  NS_IMETHOD StartElement(const nsACString& aName) = 0;
  // Prefix "p", name "item" and URI "urn:x" give the element p:item and a declaration of xmlns:p
  // as "urn:x".
  NS_IMETHOD StartElementNS(const nsACString& aPrefix, const nsACString& aName, const nsACString& aNamespaceUri) = 0;
  // Takes no name because it ends the innermost open element; one without content gets the short
  // empty-element form.
  NS_IMETHOD EndElement() = 0;
  // Markup in the text stays markup here, whereas WriteString escapes it.
  NS_IMETHOD WriteRaw(const nsACString& aText) = 0;
  NS_IMETHOD WriteString(const nsACString& aText) = 0;
  // Every three bytes or part of them become four characters, so 10 bytes take 16.
  NS_IMETHOD WriteBase64(const char* aBytes, PRUint32 aLength) = 0;
  // Two uppercase hex digits per byte: 0x0A 0xFF is written as 0AFF.
  NS_IMETHOD WriteBinHex(const char* aBytes, PRUint32 aLength) = 0;
  // Valid only while the start tag is unfinished; after content libxml2 reports an error.
  NS_IMETHOD WriteAttribute(const nsACString& aName, const nsACString& aValue) = 0;
  // Within one element a prefix can stand for one URI only: if the element bound "p" to "urn:x",
  // an attribute with "p" and "urn:y" fails.
  NS_IMETHOD WriteAttributeNS(const nsACString& aPrefix, const nsACString& aName, const nsACString& aNamespaceUri,
                              const nsACString& aContent) = 0;
  // libxml2 rejects the target "xml" in any letter case, so the declaration has to come from
  // StartDocument.
  NS_IMETHOD WritePI(const nsACString& aTarget, const nsACString& aContent) = 0;
  NS_IMETHOD WriteCDATA(const nsACString& aContent) = 0;
};

// For the public part of an implementing class. With override, a signature that differs from the
// interface fails to compile, so both lists change together. It ends in a semicolon, and the
// nsISupports methods are declared separately.
#define OV_DECL_OVIXMLTEXTWRITER                                                                                    \
  NS_IMETHOD Reserved1(PRInt32 aValue) override;                                                                   \
  NS_IMETHOD SetIndent(PRInt32 aIndent) override;                                                                  \
  NS_IMETHOD Reserved2(PRInt32 aValue) override;                                                                   \
  NS_IMETHOD SetIndentString(const nsACString& aText) override;                                                    \
  NS_IMETHOD Reserved3(PRInt32 aValue) override;                                                                   \
  NS_IMETHOD Reserved4(PRInt32 aValue) override;                                                                   \
  NS_IMETHOD Init(nsIOutputStream* aStream) override;                                                              \
  NS_IMETHOD Close() override;                                                                                     \
  NS_IMETHOD Flush() override;                                                                                     \
  NS_IMETHOD StartDocument(const nsACString& aVersion, const nsACString& aEncoding, const nsACString& aStandalone) \
      override;                                                                                                    \
  NS_IMETHOD EndDocument() override;                                                                               \
  NS_IMETHOD StartComment() override;                                                                              \
  NS_IMETHOD WriteComment(const nsACString& aText) override;                                                       \
  NS_IMETHOD EndComment() override;                                                                                \
  NS_IMETHOD StartElement(const nsACString& aName) override;                                                       \
  NS_IMETHOD StartElementNS(const nsACString& aPrefix, const nsACString& aName, const nsACString& aNamespaceUri)    \
      override;                                                                                                    \
  NS_IMETHOD EndElement() override;                                                                                \
  NS_IMETHOD WriteRaw(const nsACString& aText) override;                                                           \
  NS_IMETHOD WriteString(const nsACString& aText) override;                                                        \
  NS_IMETHOD WriteBase64(const char* aBytes, PRUint32 aLength) override;                                           \
  NS_IMETHOD WriteBinHex(const char* aBytes, PRUint32 aLength) override;                                           \
  NS_IMETHOD WriteAttribute(const nsACString& aName, const nsACString& aValue) override;                            \
  NS_IMETHOD WriteAttributeNS(const nsACString& aPrefix, const nsACString& aName, const nsACString& aNamespaceUri,  \
                              const nsACString& aContent) override;                                                \
  NS_IMETHOD WritePI(const nsACString& aTarget, const nsACString& aContent) override;                              \
  NS_IMETHOD WriteCDATA(const nsACString& aContent) override;

#endif  // OV_INCLUDE_OVIXMLTEXTWRITER_H_
