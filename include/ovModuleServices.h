// What the module offers every subsystem besides its components.
//
// String bundles: the module's constructor opens seven bundles of the
// chrome package and its destructor releases them. Each getter returns the
// bundle without adding a reference (the caller must not release it), or
// null before the constructor has run, after the destructor, and for a
// bundle the constructor could not open.
//
// OV_XmlParserInputFromURI is the XML parser's external-entity loader while
// the module is loaded: it opens chrome:, resource: and file: URLs whose
// file lies under the application directory or an extension directory,
// and nothing else.
#ifndef OV_INCLUDE_OVMODULESERVICES_H_
#define OV_INCLUDE_OVMODULESERVICES_H_

#include <libxml/parser.h>

class nsIStringBundle;

#define OV_RESOURCE_BUNDLE_URL "chrome://ovelandi/locale/resource/resource.properties"
#define OV_DATABASE_BUNDLE_URL "chrome://ovelandi/locale/database/ovDatabase.properties"
#define OV_SUPERHUB_BUNDLE_URL "chrome://ovelandi/locale/superhub/ovSuperhub.properties"
#define OV_PEER_BUNDLE_URL "chrome://ovelandi/locale/peer/ovPeer.properties"
#define OV_CHAT_BUNDLE_URL "chrome://ovelandi/locale/chat/ovChat.properties"
#define OV_XML_BUNDLE_URL "chrome://ovelandi/locale/xml/xml.properties"
#define OV_FILE_BUNDLE_URL "chrome://ovelandi/locale/file/ovFile.properties"

nsIStringBundle* OV_GetResourceBundle();
nsIStringBundle* OV_GetDatabaseBundle();
nsIStringBundle* OV_GetSuperhubBundle();
nsIStringBundle* OV_GetPeerBundle();
nsIStringBundle* OV_GetChatBundle();
nsIStringBundle* OV_GetXmlBundle();
nsIStringBundle* OV_GetFileBundle();

// libxml2's external-entity loader signature. Any other URL, a file
// outside those directories (after resolving links), a URL the platform
// cannot open, and any load asked for while our readers and parsers work
// on outside input (ovXmlEntityGuard) give null: there is no fallback to
// another loader. A stream read that would block reaches the parser as
// zero bytes.
xmlParserInputPtr OV_XmlParserInputFromURI(const char* aURL, const char* aID, xmlParserCtxtPtr aContext);

#endif  // OV_INCLUDE_OVMODULESERVICES_H_
