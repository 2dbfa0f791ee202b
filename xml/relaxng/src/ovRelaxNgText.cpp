/*
 * Lists the interfaces the text pattern answers; ovIRelaxNgNodeContainer is not among them.
 */
#include "xml/relaxng/src/ovRelaxNgText.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgText, ovIRelaxNgText, ovIRelaxNgNode, ovIRelaxNgPattern)
