/*
 * Supplies the reference counting and interface lookup that the class declares.
 */
#include "RelationServiceDouble.h"

namespace peertest {

NS_IMPL_ISUPPORTS(RelationServiceDouble, ovIPeerRelationService)

}  // namespace peertest
