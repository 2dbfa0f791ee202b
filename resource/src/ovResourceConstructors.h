// Row constructors of the resource model, for the module's component table.
//
//   row 102  ovHashedResourceArrayConstructor  plain
//   row 103  ovResourceAdapterConstructor      plain
//   row 104  ovResourceDescManagerConstructor  Init (loads the grammars)
//   row 105  ovResourceFactoryConstructor      Init (takes the shared services)
//   row 106  ovResourceIdGeneratorConstructor  Init (takes the database service)
//   row 108  ovResourceListAdapterConstructor  plain
//   row 110  ovResourceQueryConstructor        plain
//   row 112  ovResourceListEnumeratorConstructor  plain
#ifndef OV_RESOURCE_SRC_OVRESOURCECONSTRUCTORS_H_
#define OV_RESOURCE_SRC_OVRESOURCECONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovHashedResourceArrayConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceAdapterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceListAdapterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceDescManagerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceFactoryConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceIdGeneratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceQueryConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovResourceListEnumeratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_RESOURCE_SRC_OVRESOURCECONSTRUCTORS_H_
