// The factory constructors behind the component rows.
//
// A row's class is named once, in ovModuleClasses.h:
//
//   #include "core/src/ovTimer.h"
//   OV_MODULE_CLASS(23, ovTimer)
//
// and the row's factory kind (ovModuleRows.h) decides whether Init() runs.
// A class that needs a factory of its own names it instead:
//
//   OV_MODULE_FACTORY(79, ovHostVersionServiceConstructor)
//   OV_MODULE_FACTORY_WITH_HOOKS(40, ovMIMEServiceConstructor, ovMIMEService)
//
// A row without either is not built: its factory fails with
// NS_ERROR_NOT_IMPLEMENTED and logs the row, and its registration hooks
// stay off, so no category names a component that cannot be made.
#ifndef OV_MODULE_OVMODULEFACTORY_H_
#define OV_MODULE_OVMODULEFACTORY_H_

#include <new>

#include "module/ovModuleRows.h"
#include "nsIGenericFactory.h"

template <PRUint32 Row>
struct ovModuleRowClass {
  static constexpr bool kBuilt = false;
};

#define OV_MODULE_CLASS(_row, _class)    \
  template <>                            \
  struct ovModuleRowClass<_row> {        \
    static constexpr bool kBuilt = true; \
    using Class = _class;                \
  };

#define OV_MODULE_FACTORY(_row, _constructor)                       \
  template <>                                                       \
  struct ovModuleRowClass<_row> {                                   \
    static constexpr bool kBuilt = true;                            \
    static constexpr NSConstructorProcPtr kFactory = &_constructor; \
  };

// A factory of its own for a row whose class brings its own registration
// hooks (static RegisterSelf / UnregisterSelf).
#define OV_MODULE_FACTORY_WITH_HOOKS(_row, _constructor, _class)    \
  template <>                                                       \
  struct ovModuleRowClass<_row> {                                   \
    static constexpr bool kBuilt = true;                            \
    static constexpr NSConstructorProcPtr kFactory = &_constructor; \
    using Class = _class;                                           \
  };

// No aggregation; the object gets a first reference, Init() when asked
// for, then the query; releasing the first reference destroys the object
// whenever Init or the query failed, so nothing is left behind.
template <class T, bool WithInit>
nsresult ovModuleConstruct(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  T* inst = new (std::nothrow) T();
  if (!inst) return NS_ERROR_OUT_OF_MEMORY;
  inst->AddRef();
  nsresult rv = NS_OK;
  if constexpr (WithInit) rv = inst->Init();
  if (NS_SUCCEEDED(rv)) rv = inst->QueryInterface(aIID, aResult);
  inst->Release();
  return rv;
}

// Logs the row and fails; defined with the table.
nsresult ovModuleUnbuiltRow(PRUint32 aRow, void** aResult);

template <PRUint32 Row>
nsresult ovModuleUnbuiltConstruct(nsISupports*, REFNSIID, void** aResult) {
  return ovModuleUnbuiltRow(Row, aResult);
}

constexpr bool OV_ModuleKindRunsInit(ovModuleFactoryKind aKind) {
  return aKind == kInitFactory || aKind == kInFactoryInit;
}

template <PRUint32 Row>
constexpr NSConstructorProcPtr OV_ModuleRowConstructor() {
  using Binding = ovModuleRowClass<Row>;
  if constexpr (!Binding::kBuilt) {
    return &ovModuleUnbuiltConstruct<Row>;
  } else if constexpr (requires { Binding::kFactory; }) {
    return Binding::kFactory;
  } else {
    return &ovModuleConstruct<typename Binding::Class, OV_ModuleKindRunsInit(kOvModuleRows[Row].mKind)>;
  }
}

#endif  // OV_MODULE_OVMODULEFACTORY_H_
