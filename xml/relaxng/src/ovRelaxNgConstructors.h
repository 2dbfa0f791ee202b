// Row constructors of the RELAX NG components, for the module's component
// table (no aggregation, no second step, no category hooks).
//
//   row 200  ovProxySchemaServiceConstructor  plain (a service)
//   row 201  ovRelaxNgLoaderConstructor       plain
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGCONSTRUCTORS_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGCONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovProxySchemaServiceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovRelaxNgLoaderConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGCONSTRUCTORS_H_
