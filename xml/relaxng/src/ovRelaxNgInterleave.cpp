/*
 * Lists the interfaces an interleave can be queried for, so schema code can treat it as an
 * nsISchemaModelGroup.
 */
#include "xml/relaxng/src/ovRelaxNgInterleave.h"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgInterleave, ovIRelaxNgInterleave, ovIRelaxNgNode, ovIRelaxNgPattern, ovIRelaxNgNodeContainer,
                                      ovIRelaxNgOccurrence, ovIRelaxNgGroupNode, nsISchemaModelGroup,
                                      nsISchemaParticle, nsISchemaComponent)
