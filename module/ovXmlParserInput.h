// Installs OV_XmlParserInputFromURI (ovModuleServices.h) as the XML
// parser's external-entity loader, remembering the loader it replaces.
#ifndef OV_MODULE_OVXMLPARSERINPUT_H_
#define OV_MODULE_OVXMLPARSERINPUT_H_

// Installing twice keeps the first remembered loader, so the fallback can
// never be the hook itself.
void ovInstallXmlInputHook();
// Puts the remembered loader back when the hook is still installed: the
// hook's code goes away with the module library.
void ovRemoveXmlInputHook();

#endif  // OV_MODULE_OVXMLPARSERINPUT_H_
