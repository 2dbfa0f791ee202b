#include "xml/relaxng/src/ovRelaxNgChoice.h"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgChoice, ovIRelaxNgChoice, ovIRelaxNgNode, ovIRelaxNgPattern, ovIRelaxNgNodeContainer,
                                      ovIRelaxNgOccurrence, ovIRelaxNgGroupNode, nsISchemaModelGroup,
                                      nsISchemaParticle, nsISchemaComponent)
