/*
 * Parses strings and streams into DOM documents with libxml2. Both entry points bring their input
 * to bytes plus a charset and pass them to Parse, which hooks its own entity and error handlers
 * into a fresh parser context. The handlers reach the running parse through a thread-local pointer
 * to a ParseState on Parse's stack. Input that fails to parse still returns NS_OK, with a
 * parsererror document built from the recorded error; failure codes are kept for bad arguments,
 * unsupported types, failed reads and lack of memory.
 */
#include "nsDOMParser.h"

#include <libxml/catalog.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "nsDOMDocument.h"
#include "nsIInputStream.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "dom"

namespace {

// What one parse gathers: the first error, for the parsererror document.
struct ParseState {
  std::string message;
  int line = 0;
  int column = 0;
  std::string sourceLine;
  // Set by the first error, after which StructuredError ignores later ones.
  bool failed = false;
  // The handler that EntityDecl replaced and still calls.
  entityDeclSAXFunc entityDecl = nullptr;
};

// The parse running on this thread (libxml2 resets the context's private
// pointer when it starts reading).
thread_local ParseState* tCurrent = nullptr;

// Library and catalog setup is process-wide, so it runs once even when several threads start their
// first parse together.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlInitializeCatalog();
  });
}

// A local copy of a DTD or entity set the system catalog names by public
// identifier; only files, never the network.
bool ReadCatalogFile(const xmlChar* aPublicId, const xmlChar* aSystemId, std::string* aContent,
                     std::string* aURL) {
  // An entity declared with just a system identifier is never looked up.
  if (!aPublicId) return false;
  xmlChar* resolved = xmlCatalogResolvePublic(aPublicId);
  // The public identifier alone is tried first, then together with the system identifier.
  if (!resolved) resolved = xmlCatalogResolve(aPublicId, aSystemId);
  if (!resolved) return false;
  std::string url(reinterpret_cast<const char*>(resolved));
  xmlFree(resolved);
  static const char kFileScheme[] = "file://";
  if (url.compare(0, sizeof(kFileScheme) - 1, kFileScheme) != 0) return false;
  char* unescaped = xmlURIUnescapeString(url.c_str() + sizeof(kFileScheme) - 1, 0, nullptr);
  if (!unescaped) return false;
  std::string path(unescaped);
  xmlFree(unescaped);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  aContent->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  *aURL = url;
  return true;
}

// An external parameter entity that the catalog knows gets its content at
// once, so that libxml2 reads it from memory instead of asking the
// process's entity loader (which opens only chrome and the like).
void EntityDecl(void* aContext, const xmlChar* aName, int aType, const xmlChar* aPublicId,
                const xmlChar* aSystemId, xmlChar* aContent) {
  xmlParserCtxtPtr context = static_cast<xmlParserCtxtPtr>(aContext);
  ParseState* state = tCurrent;
  // The former handler runs first because it creates the entity that is looked up below.
  state->entityDecl(aContext, aName, aType, aPublicId, aSystemId, aContent);
  if (aType != XML_EXTERNAL_PARAMETER_ENTITY || !context->myDoc) return;
  xmlEntityPtr entity = xmlGetParameterEntity(context->myDoc, aName);
  // When a name is declared twice, XML keeps the first declaration, so the lookup can return an
  // entity already filled in. Its content must not be replaced.
  if (!entity || entity->content || !entity->ExternalID) return;
  std::string content;
  std::string url;
  if (!ReadCatalogFile(aPublicId, aSystemId, &content, &url)) return;
  entity->content = xmlStrndup(reinterpret_cast<const xmlChar*>(content.data()), int(content.size()));
  entity->length = int(content.size());
  // Markup declarations, not an entity value: libxml2 would otherwise try
  // its first use as a value (a DTD comment holding "&" then fails).
  entity->checked = 1;
  // Relative references inside it resolve against its local copy.
  if (entity->URI) xmlFree(const_cast<xmlChar*>(entity->URI));
  // The entity owns its URI string, hence the xmlFree of the old one and a copy allocated by
  // libxml2 for the new one.
  entity->URI = xmlStrdup(reinterpret_cast<const xmlChar*>(url.c_str()));
}

void StructuredError(void* aContext, xmlErrorPtr aError) {
  xmlParserCtxtPtr context = static_cast<xmlParserCtxtPtr>(aContext);
  ParseState* state = tCurrent;
  // Warnings don't fail a parse. Of several errors the first is kept, as later ones often follow
  // from it.
  if (!state || !aError || aError->level < XML_ERR_ERROR || state->failed) return;
  state->failed = true;
  state->message = aError->message ? aError->message : "unknown error";
  // libxml2 ends its messages with a newline, which would break the layout of the error text.
  while (!state->message.empty() && (state->message.back() == '\n' || state->message.back() == '\r'))
    state->message.pop_back();
  state->line = aError->line;
  // For parser errors libxml2 puts the column in int2.
  state->column = aError->int2;
  if (context->input && context->input->base && context->input->cur) {
    const xmlChar* begin = context->input->cur;
    while (begin > context->input->base && begin[-1] != '\n') --begin;
    // Copies the line around the read position, stopping at a newline, the end of the buffer or
    // 200 bytes from the line's start. If the position is already 250 bytes in, the loop doesn't
    // advance and those 250 bytes are kept.
    const xmlChar* end = context->input->cur;
    while (*end && *end != '\n' && end - begin < 200) ++end;
    state->sourceLine.assign(reinterpret_cast<const char*>(begin), size_t(end - begin));
  }
}

// <parsererror xmlns="...">XML Parsing Error: ...<sourcetext>...</sourcetext></parsererror>
xmlDocPtr ErrorDocument(const ParseState& aState, const std::string& aLocation) {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) return nullptr;
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "parsererror", nullptr);
  if (!root) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  xmlDocSetRootElement(doc, root);
  // A null prefix makes this the default namespace, which sourcetext below shares through
  // root->ns.
  xmlSetNs(root, xmlNewNs(root, BAD_CAST NS_PARSERERROR_NAMESPACE, nullptr));
  char position[64];
  snprintf(position, sizeof(position), "Line Number %d, Column %d:", aState.line, aState.column);
  std::string text = "XML Parsing Error: " + aState.message + "\nLocation: " + aLocation + "\n" + position;
  // Text nodes take the string as it is; characters such as "<" in the message are escaped on
  // serializing.
  xmlAddChild(root, xmlNewDocTextLen(doc, BAD_CAST text.data(), int(text.size())));
  xmlNodePtr source = xmlNewDocNode(doc, root->ns, BAD_CAST "sourcetext", nullptr);
  if (source) {
    xmlAddChild(root, source);
    xmlAddChild(source, xmlNewDocTextLen(doc, BAD_CAST aState.sourceLine.data(), int(aState.sourceLine.size())));
  }
  return doc;
}

// The match is exact: a type with parameters, such as "text/xml; charset=utf-8", isn't known, nor
// is null.
bool KnownType(const char* aContentType) {
  return aContentType && (!strcmp(aContentType, "text/xml") || !strcmp(aContentType, "application/xml") ||
                          !strcmp(aContentType, "application/xhtml+xml"));
}

}  // namespace

NS_IMPL_ISUPPORTS(nsDOMParser, nsIDOMParser)

NS_IMETHODIMP nsDOMParser::GetBaseURI(nsIURI** aBaseURI) {
  NS_ENSURE_ARG_POINTER(aBaseURI);
  *aBaseURI = nsCOMPtr<nsIURI>(mBaseURI).forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsDOMParser::SetBaseURI(nsIURI* aBaseURI) {
  mBaseURI = aBaseURI;
  return NS_OK;
}

NS_IMETHODIMP nsDOMParser::ParseFromString(const PRUnichar* aText, const char* aContentType,
                                           nsIDOMDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aText);
  NS_ConvertUTF16toUTF8 utf8(aText);
  // The charset is stated because the text is now UTF-8, whatever encoding its XML declaration
  // names.
  return Parse(std::string(utf8.get(), utf8.Length()), "UTF-8", aContentType, aResult);
}

NS_IMETHODIMP nsDOMParser::ParseFromStream(nsIInputStream* aStream, const char* aCharset, PRInt32 aContentLength,
                                           const char* aContentType, nsIDOMDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aStream);
  NS_ENSURE_ARG(aContentLength >= 0);
  std::string bytes;
  bytes.resize(size_t(aContentLength));
  PRUint32 total = 0;
  // A read may return less than was asked for, so reading goes on until the length is reached or
  // nothing more comes. With a length of 10 and reads of 6 and then 0, the 6 bytes received are
  // parsed.
  while (total < PRUint32(aContentLength)) {
    PRUint32 read = 0;
    nsresult rv = aStream->Read(bytes.data() + total, PRUint32(aContentLength) - total, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK || read == 0) break;
    NS_ENSURE_SUCCESS(rv, rv);
    total += read;
  }
  bytes.resize(total);
  return Parse(bytes, aCharset, aContentType, aResult);
}

nsresult nsDOMParser::Parse(const std::string& aBytes, const char* aCharset, const char* aContentType,
                            nsIDOMDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!KnownType(aContentType)) return NS_ERROR_NOT_IMPLEMENTED;
  InitLibxml();

  std::string base;
  if (mBaseURI) {
    nsCString uriText;
    // Without a usable spec the base stays empty; the parse then has no document URL, and the
    // error text has an empty location.
    if (NS_SUCCEEDED(mBaseURI->GetSpec(uriText))) base.assign(uriText.get(), uriText.Length());
  }

  xmlParserCtxtPtr context = xmlNewParserCtxt();
  NS_ENSURE_TRUE(context, NS_ERROR_OUT_OF_MEMORY);
  ParseState state;
  // The old handler must be saved before it is overwritten, as EntityDecl calls it. The handler
  // table belongs to this context, so other parses are unaffected.
  state.entityDecl = context->sax->entityDecl ? context->sax->entityDecl : xmlSAX2EntityDecl;
  context->sax->entityDecl = EntityDecl;
  context->sax->serror = StructuredError;
  tCurrent = &state;

  // NOENT puts the entities' text in place of references, DTDLOAD reads the external DTD subset,
  // and NONET bars network access. A null charset leaves libxml2 to detect the encoding.
  xmlDocPtr doc = xmlCtxtReadMemory(context, aBytes.data(), int(aBytes.size()), base.empty() ? nullptr : base.c_str(),
                                    aCharset, XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_NONET);
  // Some errors leave wellFormed set. An undeclared prefix, as in <a:b/>, is a namespace error
  // that still yields a tree, and state.failed rejects it.
  bool wellFormed = context->wellFormed && doc && !state.failed;
  if (!wellFormed && !state.failed) {
    state.failed = true;
    state.message = "not well-formed";
  }
  xmlFreeParserCtxt(context);
  // state is about to go out of scope, so the thread-local pointer must not outlast this call.
  tCurrent = nullptr;
  if (!wellFormed) {
    if (doc) xmlFreeDoc(doc);
    doc = ErrorDocument(state, base);
    NS_ENSURE_TRUE(doc, NS_ERROR_OUT_OF_MEMORY);
  }
  // The document takes over the tree, parsed or parsererror, and frees it in its destructor.
  nsDOMDocument* document = new nsDOMDocument(doc);
  document->AddRef();
  *aResult = document;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsDOMParser)
NS_PLATFORM_COMPONENT(DOMParser, "DOM Parser", NS_DOMPARSER_CID, NS_DOMPARSER_CONTRACTID, nsDOMParserConstructor);
