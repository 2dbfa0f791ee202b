// Tables that describe a module's components, and the generic factory and
// module built from them. A module library lists its rows in an array of
// nsModuleComponentInfo, wraps it in an nsModuleInfo and hands that to
// NS_NewGenericModule2 from its NSGetModule (see NS_IMPL_NSGETMODULE).
#ifndef OV_PLATFORM_NSIGENERICFACTORY_H_
#define OV_PLATFORM_NSIGENERICFACTORY_H_

#include <new>

#include "nsIFactory.h"
#include "nsIModule.h"

class nsIClassInfo;
class nsIComponentManager;
class nsIFile;
struct nsModuleComponentInfo;

// Creates one object; the signature of every row's constructor.
typedef nsresult (*NSConstructorProcPtr)(nsISupports* aOuter, REFNSIID aIID, void** aResult);
// Called after the row's factory is registered (and before it is removed).
typedef nsresult (*NSRegisterSelfProcPtr)(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                          const char* aRegistryLocation, const char* aComponentType,
                                          const nsModuleComponentInfo* aInfo);
typedef nsresult (*NSUnregisterSelfProcPtr)(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                            const char* aRegistryLocation,
                                            const nsModuleComponentInfo* aInfo);
typedef void (*NSFactoryDestructorProcPtr)();
typedef nsresult (*NSGetInterfacesProcPtr)(PRUint32* aCount, nsIID*** aArray);
typedef nsresult (*NSGetLanguageHelperProcPtr)(PRUint32 aLanguage, nsISupports** aHelper);

struct nsModuleComponentInfo {
  const char* mDescription;
  nsCID mCID;
  const char* mContractID;
  NSConstructorProcPtr mConstructor;
  NSRegisterSelfProcPtr mRegisterSelfProc;
  NSUnregisterSelfProcPtr mUnregisterSelfProc;
  NSFactoryDestructorProcPtr mFactoryDestructor;
  NSGetInterfacesProcPtr mGetInterfacesProc;
  NSGetLanguageHelperProcPtr mGetLanguageHelperProc;
  nsIClassInfo** mClassInfoGlobal;
  PRUint32 mFlags;
};

// Run once before the module's first request; a failure makes the module
// refuse every request. The destructor runs when the module goes away.
typedef nsresult (*nsModuleConstructorProc)(nsIModule* aSelf);
typedef void (*nsModuleDestructorProc)(nsIModule* aSelf);

struct nsModuleInfo {
  PRUint32 mVersion;
  const char* mModuleName;
  const nsModuleComponentInfo* mComponents;
  PRUint32 mCount;
  nsModuleConstructorProc mCtor;
  nsModuleDestructorProc mDtor;
};

#define NS_MODULEINFO_VERSION 0x15000

#define NS_IGENERICFACTORY_IID \
  { 0x466c835e, 0x1c40, 0x44f2, { 0xbc, 0xff, 0xdb, 0x72, 0x7f, 0xf1, 0xb8, 0xef } }

// A factory over one row: CreateInstance calls the row's constructor.
class nsIGenericFactory : public nsIFactory {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IGENERICFACTORY_IID)

  NS_IMETHOD SetComponentInfo(const nsModuleComponentInfo* aInfo) = 0;
  NS_IMETHOD GetComponentInfo(const nsModuleComponentInfo** aInfo) = 0;
};

// The row must outlive the factory (rows are static tables).
nsresult NS_NewGenericFactory(nsIGenericFactory** aResult, const nsModuleComponentInfo* aInfo);
// The info (and its rows) must outlive the module.
nsresult NS_NewGenericModule2(const nsModuleInfo* aInfo, nsIModule** aResult);

// The exported entry of a module library.
#define NS_IMPL_NSGETMODULE_WITH_CTOR_DTOR(_name, _components, _ctor, _dtor)                  \
  static const nsModuleInfo kModuleInfo_##_name = {                                           \
      NS_MODULEINFO_VERSION, #_name, _components, PRUint32(sizeof(_components) / sizeof(_components[0])), \
      _ctor, _dtor};                                                                          \
  extern "C" NS_EXPORT nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** aResult) { \
    return NS_NewGenericModule2(&kModuleInfo_##_name, aResult);                               \
  }
#define NS_IMPL_NSGETMODULE(_name, _components) \
  NS_IMPL_NSGETMODULE_WITH_CTOR_DTOR(_name, _components, nullptr, nullptr)

// Row constructors. The plain kind: no aggregation, new, query for aIID (a
// failed query destroys the object). The _INIT kind runs Init() between the
// first reference and the query; a failing Init destroys the object and its
// result is returned.
template <class T>
inline nsresult NS_ConstructComponent(nsISupports* aOuter, REFNSIID aIID, void** aResult,
                                      nsresult (T::*aInit)() = nullptr) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  T* inst = new (std::nothrow) T();
  if (!inst) return NS_ERROR_OUT_OF_MEMORY;
  inst->AddRef();
  nsresult rv = aInit ? (inst->*aInit)() : NS_OK;
  if (NS_SUCCEEDED(rv)) rv = inst->QueryInterface(aIID, aResult);
  inst->Release();
  return rv;
}

#define NS_GENERIC_FACTORY_CONSTRUCTOR(_InstanceClass)                                             \
  static nsresult _InstanceClass##Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) { \
    return NS_ConstructComponent<_InstanceClass>(aOuter, aIID, aResult);                           \
  }
#define NS_GENERIC_FACTORY_CONSTRUCTOR_INIT(_InstanceClass, _InitMethod)                           \
  static nsresult _InstanceClass##Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) { \
    return NS_ConstructComponent<_InstanceClass>(aOuter, aIID, aResult, &_InstanceClass::_InitMethod); \
  }

#endif  // OV_PLATFORM_NSIGENERICFACTORY_H_
