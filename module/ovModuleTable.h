// The module description: the component rows of the Ovelandi module and
// the module's constructor and destructor.
#ifndef OV_MODULE_OVMODULETABLE_H_
#define OV_MODULE_OVMODULETABLE_H_

#include "nsIGenericFactory.h"

const nsModuleInfo* OV_GetModuleInfo();

#endif  // OV_MODULE_OVMODULETABLE_H_
