// Row constructors of the core data-type components, for the module's
// component table. Each has the row-constructor signature: no aggregation,
// a new object queried for aIID (a failed query or second step destroys
// it). None of these rows has category hooks.
//
//   row 2   ovAutoLockWrapperConstructor            plain
//   row 3   ovAppendingEnumeratorConstructor        plain
//   row 4   ovArrayThreadsafeConstructor            second step: Init
//   row 6   ovBasicTypeConverterServiceConstructor  plain
//   row 9   ovBitmapConstructor                     plain
//   row 18  ovMutablePropertyBagConstructor         plain
//   row 19  ovPropertySetterConstructor             plain
//   row 20  ovPropertyGetterConstructor             plain
//   row 21  ovSingleElementEnumeratorConstructor    plain
//   row 22  ovStringOutputStreamConstructor         plain
//   row 24  ovVariantUtilsConstructor               plain
//   row 25  ovRandomGeneratorConstructor            plain
//   row 26  ovBinaryStorageConstructor              plain
//   row 27  ovUserNameUtilConstructor               plain
//   row 32  ovWeakReferenceEnumeratorConstructor    plain
//   row 33  ovThreadsafeVariantConstructor          plain
//   row 34  ovReferenceIndicatorConstructor         plain
//   row 35  ovQueueConstructor                      plain
//   row 37  ovHashedQueueConstructor                plain
#ifndef OV_CORE_SRC_OVCOREDATACONSTRUCTORS_H_
#define OV_CORE_SRC_OVCOREDATACONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovAutoLockWrapperConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovAppendingEnumeratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovArrayThreadsafeConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBasicTypeConverterServiceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBitmapConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovMutablePropertyBagConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovPropertySetterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovPropertyGetterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSingleElementEnumeratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovStringOutputStreamConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovVariantUtilsConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovRandomGeneratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBinaryStorageConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovUserNameUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovWeakReferenceEnumeratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovThreadsafeVariantConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovReferenceIndicatorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovQueueConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovHashedQueueConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_CORE_SRC_OVCOREDATACONSTRUCTORS_H_
