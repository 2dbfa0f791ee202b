/*
 * Lists the interfaces a group can be queried for, so that it also passes as an
 * nsISchemaModelGroup.
 */
#include "xml/relaxng/src/ovRelaxNgGroup.h"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgGroup, ovIRelaxNgGroup, ovIRelaxNgNode, ovIRelaxNgPattern, ovIRelaxNgNodeContainer,
                                      ovIRelaxNgOccurrence, ovIRelaxNgGroupNode, nsISchemaModelGroup,
                                      nsISchemaParticle, nsISchemaComponent)
