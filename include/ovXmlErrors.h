// Result codes of the XML subsystem (0x8667xxxx).
#ifndef OV_INCLUDE_OVXMLERRORS_H_
#define OV_INCLUDE_OVXMLERRORS_H_

#include "nsError.h"

// The XML input is not well-formed (SAX parsing).
#define OV_ERROR_XML_PARSE_FAILED ((nsresult)0x86670001)

#endif  // OV_INCLUDE_OVXMLERRORS_H_
