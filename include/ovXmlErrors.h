// Result codes of the XML subsystem (0x8667xxxx).
#ifndef OV_INCLUDE_OVXMLERRORS_H_
#define OV_INCLUDE_OVXMLERRORS_H_

#include "nsError.h"

// The XML input is not well-formed (SAX parsing).
#define OV_ERROR_XML_PARSE_FAILED ((nsresult)0x86670001)
// A start tag passed the bounds the SAX parser was given (its bytes or its
// attributes).
#define OV_ERROR_XML_START_TAG_TOO_LARGE ((nsresult)0x86670002)
// A RELAX NG grammar's definitions are asked for before resolution began.
#define OV_ERROR_RELAXNG_NOT_RESOLVED ((nsresult)0x86670032)
// Success: the child just resolved was an annotation, taken by a handler or
// stored on its parent; it leaves the content.
#define OV_SUCCESS_RELAXNG_ANNOTATION_ONLY ((nsresult)0x06670032)

#endif  // OV_INCLUDE_OVXMLERRORS_H_
