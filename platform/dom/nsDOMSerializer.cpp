/*
 * Writes a node or a whole document as XML text without an XML declaration. The node is traced
 * back to its libxml2 tree by DocumentOf, saved as UTF-8 into a memory buffer, then converted to a
 * UTF-16 string that the caller owns.
 */
#include "nsDOMSerializer.h"

#include <libxml/xmlsave.h>

#include <cstring>

#include "nsDOMDocument.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "dom"

NS_IMPL_ISUPPORTS(nsDOMSerializer, nsIDOMSerializer)

NS_IMETHODIMP nsDOMSerializer::SerializeToString(nsIDOMNode* aRoot, PRUnichar** aResult) {
  NS_ENSURE_ARG_POINTER(aRoot);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  xmlNodePtr node = nullptr;
  nsDOMDocument* document = nsDOMDocument::DocumentOf(aRoot, &node);
  // Nodes of another DOM implementation don't answer the private identity and are refused here.
  NS_ENSURE_TRUE(document && node, NS_ERROR_INVALID_ARG);

  xmlBufferPtr buffer = xmlBufferCreate();
  NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
  // UTF-8 names no encoding in the output, and keeps every character as it
  // is instead of a character reference.
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (!save) {
    xmlBufferFree(buffer);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  long written = node->type == XML_DOCUMENT_NODE ? xmlSaveDoc(save, reinterpret_cast<xmlDocPtr>(node))
                                                 : xmlSaveTree(save, node);
  // Closing flushes pending output into the buffer and frees the save context, so it must come
  // before the buffer is read, even after a failed write.
  int closed = xmlSaveClose(save);
  if (written < 0 || closed < 0) {
    xmlBufferFree(buffer);
    return NS_ERROR_FAILURE;
  }
  nsCString utf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)), PRUint32(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  // A document ends with a newline of libxml2's; the DOM's text has none.
  if (node->type == XML_DOCUMENT_NODE && utf8.Length() && utf8.get()[utf8.Length() - 1] == '\n')
    utf8.Truncate(utf8.Length() - 1);
  NS_ConvertUTF8toUTF16 text(utf8);
  // One unit more than the length, for the terminating null: "<a/>" has 4 units and takes 10
  // bytes.
  size_t bytes = (size_t(text.Length()) + 1) * sizeof(PRUnichar);
  PRUnichar* copy = static_cast<PRUnichar*>(nsMemory::Alloc(bytes));
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  memcpy(copy, text.get(), bytes);
  *aResult = copy;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsDOMSerializer)
NS_PLATFORM_COMPONENT(XMLSerializer, "XML Serializer", NS_XMLSERIALIZER_CID, NS_XMLSERIALIZER_CONTRACTID,
                      nsDOMSerializerConstructor);
