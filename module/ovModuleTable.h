// The module description: the component rows of the Ovelandi module and
// the module's constructor and destructor.
#ifndef OV_MODULE_OVMODULETABLE_H_
#define OV_MODULE_OVMODULETABLE_H_

#include "nsIGenericFactory.h"

const nsModuleInfo* OV_GetModuleInfo();

// False for a row whose class is not built yet: its factory answers
// NS_ERROR_NOT_IMPLEMENTED and it has no registration hooks.
bool OV_ModuleRowIsBuilt(PRUint32 aRow);

#endif  // OV_MODULE_OVMODULETABLE_H_
