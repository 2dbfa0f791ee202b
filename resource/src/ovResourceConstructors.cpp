#include "resource/src/ovResourceConstructors.h"

#include "nsIGenericFactory.h"
#include "resource/src/ovResourceDescManager.h"

nsresult ovResourceDescManagerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovResourceDescManager>(aOuter, aIID, aResult, &ovResourceDescManager::Init);
}
