/*
 * Gives the component table one free function per class, each passing the outer object, the
 * interface id and the result slot unchanged to the NS_ConstructComponent template. The functions
 * share no state and differ only in the class named and in whether an Init method goes along. A
 * new one also needs a declaration in the header and a row in the module's table.
 */
#include "resource/src/ovResourceConstructors.h"

#include "nsIGenericFactory.h"
#include "resource/src/ovHashedResourceArray.h"
#include "resource/src/ovResourceAdapter.h"
#include "resource/src/ovResourceDescManager.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceIdGenerator.h"
#include "resource/src/ovResourceListAdapter.h"
#include "resource/src/ovResourceListEnumerator.h"
#include "resource/src/ovResourceQuery.h"

// The setup step travels as a pointer to member, so its signature must match what the template
// accepts for a fourth argument.
nsresult ovResourceDescManagerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceDescManager>(aOuter, aIID, aResult, &ovResourceDescManager::Init);
}

nsresult ovResourceFactoryConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceFactory>(aOuter, aIID, aResult, &ovResourceFactory::Init);
}

nsresult ovResourceIdGeneratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceIdGenerator>(aOuter, aIID, aResult, &ovResourceIdGenerator::Init);
}

// From here down no Init is passed, so these classes get no setup step that could report an error
// from here.
nsresult ovResourceQueryConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceQuery>(aOuter, aIID, aResult);
}

nsresult ovHashedResourceArrayConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovHashedResourceArray>(aOuter, aIID, aResult);
}

nsresult ovResourceListEnumeratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceListEnumerator>(aOuter, aIID, aResult);
}

nsresult ovResourceAdapterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceAdapter>(aOuter, aIID, aResult);
}

nsresult ovResourceListAdapterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceListAdapter>(aOuter, aIID, aResult);
}
