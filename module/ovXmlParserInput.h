// Installs OV_XmlParserInputFromURI (ovModuleServices.h) as the XML
// parser's external-entity loader, remembering the loader it replaces.
#ifndef OV_MODULE_OVXMLPARSERINPUT_H_
#define OV_MODULE_OVXMLPARSERINPUT_H_

#include <libxml/parser.h>

class nsIInputStream;

// Installing twice keeps the first remembered loader.
void ovInstallXmlInputHook();
// Puts the remembered loader back when the hook is still installed: the
// hook's code goes away with the module library. The hook never calls the
// remembered loader while installed.
void ovRemoveXmlInputHook();

// The parser input the hook hands out for a stream it opened: reads go to
// the stream (would-block reads as zero bytes, failures as -1), and
// freeing the input closes and releases it. aURL is the input's base.
xmlParserInputPtr ovXmlParserInputFromStream(nsIInputStream* aStream, const char* aURL, xmlParserCtxtPtr aContext);

#endif  // OV_MODULE_OVXMLPARSERINPUT_H_
