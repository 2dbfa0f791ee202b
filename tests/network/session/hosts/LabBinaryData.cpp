/*
 * Supplies the reference counting and interface lookup that LabBytes declares.
 */
#include "LabBinaryData.h"

namespace ovlab {

NS_IMPL_ISUPPORTS1(LabBytes, ovIBTBinaryData)

}  // namespace ovlab
