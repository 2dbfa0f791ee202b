// Forwarding classes for proxies. There is no type library: every proxied
// interface gets its class from a short list, written once in some .cpp of
// the library that owns the interface:
//
//   NS_PROXY_INTERFACE(ovIBackgroundThreadCallback)
//     NS_PROXY_METHOD(OnThreadCallback, (nsISupports* aParam, PRUint32 aValue), (aParam, aValue))
//   NS_PROXY_INTERFACE_END
//
// Every method of the interface, inherited ones included, gets one line:
// name, parameter list as in the interface, argument names. An interface
// that derives from another one names it too, so that its proxy also
// answers the base IID: NS_PROXY_INTERFACE(nsIStreamListener, nsIRequestObserver).
// Each parameter's declared type picks how an asynchronous call keeps it:
//
//   plain values (integers, enums, nsID, function pointers)  copied
//   interface pointers                                       referenced
//   const char*, const PRUnichar*                            copied up to the 0
//   const nsACString&, const nsAString&, other const T&      copied (T's copy)
//   other pointers, non-const references                     refused unless null:
//       out values never come back from an asynchronous call, and a buffer
//       of unknown length cannot be copied
//
// The declaration registers the class under the interface's IID for as
// long as the declaring library is loaded; a library must release its
// proxies before it is unloaded.
//
// A static initialiser registers only if its object file is linked in, which
// a static library does not promise. The platform's own classes therefore
// end with NS_PROXY_INTERFACE_LISTED_END (no registration of their own)
// and are named with NS_PROXY_CLASS in the platform's table
// (platform/proxy/nsPlatformProxies.cpp), which the proxy code refers to.
// A library does the same: NS_PROXY_CLASS_EXPORT after the class, a table
// of NS_PROXY_CLASS_IMPORT entries that names them all (which links them
// in), handed to RegisterProxyClasses while the library is in use.
#ifndef OV_PLATFORM_NSPROXYDECL_H_
#define OV_PLATFORM_NSPROXYDECL_H_

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIProxyObjectManager.h"
#include "nsString.h"
#include "plevent.h"

namespace ns_proxy {

class nsProxyObject;
class nsProxyRegistration;

// What the manager hands a forwarding class's constructor.
struct nsProxyInit {
  nsISupports* mReal;      // the object, as queried for the IID
  nsISupports* mIdentity;  // its nsISupports identity
  nsIEventQueue* mQueue;   // resolved target queue
  PRInt32 mFlags;          // normalised proxy flags
  const nsProxyRegistration* mClass;
};

// One forwarding class, registered under its IID while the object lives
// (a static object of the declaring library, so unloading it unregisters).
// A later registration for the same IID wins until it goes away.
class nsProxyRegistration {
 public:
  typedef nsProxyObject* (*Factory)(const nsProxyInit& aInit);
  struct Listed {};  // made for a table entry: the class table holds it

  nsProxyRegistration(const nsIID& aIID, const char* aName, Factory aFactory);
  nsProxyRegistration(const nsIID& aIID, const char* aName, Factory aFactory, Listed)
      : mIID(aIID), mName(aName), mFactory(aFactory) {}
  ~nsProxyRegistration();
  nsProxyRegistration(const nsProxyRegistration&) = delete;
  nsProxyRegistration& operator=(const nsProxyRegistration&) = delete;

  const nsIID& IID() const { return mIID; }
  const char* Name() const { return mName; }
  Factory GetFactory() const { return mFactory; }

  // The newest registration for aIID, or null.
  static const nsProxyRegistration* Find(const nsIID& aIID);

 private:
  nsIID mIID;
  const char* mName;
  Factory mFactory;
};

// One row of an explicit table of forwarding classes.
struct nsProxyClassEntry {
  nsIID mIID;
  const char* mName;
  nsProxyRegistration::Factory mFactory;
};

// The platform's own classes (nsPlatformProxies.cpp); they come first in
// the class table, so a library's class for the same IID wins.
extern const nsProxyClassEntry kPlatformProxyClasses[];
extern const size_t kPlatformProxyClassCount;

// A library's table of forwarding classes, in force until unregistered;
// its classes win over earlier ones for the same IID. Registering a table
// again changes nothing. Any thread; the entries and the table must stay
// valid while registered (static data of the library).
void RegisterProxyClasses(const nsProxyClassEntry* const* aTable, size_t aCount);
void UnregisterProxyClasses(const nsProxyClassEntry* const* aTable);

// A proxy's reference count, kept apart from the proxy: it outlives the
// proxy while pinned, so a thread that remembers a proxy it handed out can
// try to add a reference without a lock and learn that the proxy died
// instead of touching freed memory. One pin is the proxy's own.
struct nsProxyLife {
  std::atomic<nsrefcnt> mCount{0};
  std::atomic<PRUint32> mPins{1};

  // Adds a reference unless the count already reached zero: a count that
  // reached zero is never revived.
  bool TryAddRef() {
    nsrefcnt count = mCount.load(std::memory_order_relaxed);
    while (count != 0) {
      if (mCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  void Pin() { mPins.fetch_add(1, std::memory_order_relaxed); }
  // Frees the block with its last pin.
  void Unpin();
};

// The part of a proxy that does not depend on the interface: target,
// flags, reference count, the call paths. The real object is held
// strongly and released on the target thread (posted there when the last
// reference goes elsewhere, or at once if the target no longer accepts).
class nsProxyObject {
 public:
  nsrefcnt ProxyAddRef() { return mLife->mCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  nsrefcnt ProxyRelease();
  // AddRef unless the count already reached zero (the proxy is dying).
  bool TryAddRef() { return mLife->TryAddRef(); }
  nsProxyLife* Life() const { return mLife; }

  PRInt32 Flags() const { return mFlags; }
  nsIEventQueue* DestQueue() const { return mDestQueue; }
  nsISupports* Identity() const { return mIdentity; }
  const nsIID& IID() const { return mIID; }
  const char* InterfaceName() const { return mName; }
  // The proxy as its interface (what QueryInterface hands out).
  void* InterfacePointer() const { return mInterface; }
  // The object, as queried for the interface; held while the proxy lives.
  nsISupports* RealObject() const { return mReal; }

  bool IsAsync() const { return (mFlags & PROXY_ASYNC) != 0; }
  // A call made now is a plain call: on the target thread, no PROXY_ALWAYS.
  bool CallsDirectly() const;
  // Posts an asynchronous call; on failure destroys it and logs.
  nsresult PostAsync(PLEvent* aEvent, const char* aMethod);
  // Runs a synchronous call on the target and waits for it.
  nsresult RunSync(PLEvent* aEvent, const char* aMethod);
  // Logs and returns aWhy for an asynchronous call that cannot be made.
  nsresult RefuseAsync(const char* aMethod, unsigned aArgIndex, nsresult aWhy) const;

  // The live proxy for (aObject's identity, aQueue, aFlags, aIID), or a new
  // one. aQueue is a real queue, aFlags normalised. NS_ERROR_NOT_IMPLEMENTED
  // (logged) when no forwarding class is registered for aIID.
  static nsresult Get(nsIEventQueue* aQueue, REFNSIID aIID, nsISupports* aObject, PRInt32 aFlags,
                      void** aResult);

 protected:
  explicit nsProxyObject(const nsProxyInit& aInit);
  virtual ~nsProxyObject();
  void SetInterfacePointer(void* aInterface) { mInterface = aInterface; }

 private:
  // Get past this thread's last hit.
  static nsresult GetFromTable(nsIEventQueue* aQueue, REFNSIID aIID, nsISupports* aObject, PRInt32 aFlags,
                               void** aResult);

  nsProxyLife* const mLife;  // pinned
  nsISupports* mReal;        // owned reference
  nsISupports* mIdentity;
  nsCOMPtr<nsIEventQueue> mDestQueue;
  const PRInt32 mFlags;
  const nsIID mIID;
  const char* const mName;
  void* mInterface = nullptr;
};

// Event of a synchronous call; lives on the caller's stack.
struct nsProxySyncEvent {
  PLEvent mEvent;
  nsresult mResult;
  bool mRan;
  bool mFinished;  // the queue let go of it (handled or dropped)
  static void Finished(PLEvent* aEvent);
};

// Event of an asynchronous call; heap, owned by the queue once posted.
struct nsProxyAsyncEvent {
  PLEvent mEvent;
};

// How an asynchronous call keeps one argument.
enum class ArgKind { kValue, kInterface, kCString, kWString, kConstRef, kOutPointer, kInBuffer, kOutRef };

template <class T>
concept CompleteType = requires { sizeof(T); };

template <class P>
consteval ArgKind KindOf() {
  static_assert(!std::is_rvalue_reference_v<P>, "proxied methods take no rvalue references");
  static_assert(!std::is_array_v<P>, "proxied methods take no arrays");
  if constexpr (std::is_lvalue_reference_v<P>) {
    using T = std::remove_reference_t<P>;
    if constexpr (std::is_const_v<T>) {
      static_assert(std::is_copy_constructible_v<std::remove_cv_t<T>>, "const T& needs a copyable T");
      return ArgKind::kConstRef;
    } else {
      return ArgKind::kOutRef;
    }
  } else if constexpr (std::is_pointer_v<P>) {
    using T = std::remove_pointer_t<P>;
    if constexpr (std::is_function_v<T>) {
      return ArgKind::kValue;
    } else if constexpr (std::is_same_v<T, const char>) {
      return ArgKind::kCString;
    } else if constexpr (std::is_same_v<T, const PRUnichar>) {
      return ArgKind::kWString;
    } else if constexpr (std::is_class_v<T>) {
      static_assert(CompleteType<T>,
                    "include the header of every interface that a proxied method takes");
      if constexpr (std::is_base_of_v<nsISupports, T> && !std::is_const_v<T>)
        return ArgKind::kInterface;
      else if constexpr (std::is_const_v<T>)
        return ArgKind::kInBuffer;
      else
        return ArgKind::kOutPointer;
    } else if constexpr (std::is_const_v<T>) {
      return ArgKind::kInBuffer;
    } else {
      return ArgKind::kOutPointer;
    }
  } else {
    static_assert(std::is_copy_constructible_v<std::remove_cv_t<P>>, "by-value arguments must be copyable");
    return ArgKind::kValue;
  }
}

template <class CharT>
struct StringCopy {
  nsTAString<CharT> mValue;
  bool mNull;
  explicit StringCopy(const CharT* aText) : mValue(aText), mNull(aText == nullptr) {}
  const CharT* get() const { return mNull ? nullptr : mValue.get(); }
};

// Arg<P>::Stored keeps the argument; Pass gives it back as P.
template <class P, ArgKind K = KindOf<P>()>
struct Arg {
  using Stored = std::remove_cv_t<P>;  // kValue, and the null pointers of kOutPointer/kInBuffer
  static Stored Keep(P aValue) { return aValue; }
  static P Pass(Stored& aStored) { return aStored; }
};
template <class P>
struct Arg<P, ArgKind::kInterface> {
  using Stored = nsCOMPtr<std::remove_pointer_t<P>>;
  static Stored Keep(P aValue) { return Stored(aValue); }
  static P Pass(Stored& aStored) { return aStored.get(); }
};
template <class P>
struct Arg<P, ArgKind::kCString> {
  using Stored = StringCopy<char>;
  static Stored Keep(P aValue) { return Stored(aValue); }
  static P Pass(Stored& aStored) { return aStored.get(); }
};
template <class P>
struct Arg<P, ArgKind::kWString> {
  using Stored = StringCopy<PRUnichar>;
  static Stored Keep(P aValue) { return Stored(aValue); }
  static P Pass(Stored& aStored) { return aStored.get(); }
};
template <class P>
struct Arg<P, ArgKind::kConstRef> {
  using Stored = std::remove_cvref_t<P>;
  static Stored Keep(P aValue) { return Stored(aValue); }
  static P Pass(Stored& aStored) { return aStored; }
};

// Why an asynchronous call cannot take this argument, or NS_OK.
template <class P>
constexpr nsresult AsyncRefusal(const P& aValue) {
  constexpr ArgKind kind = KindOf<P>();
  if constexpr (kind == ArgKind::kOutPointer)
    return aValue ? NS_ERROR_PROXY_INVALID_OUT_PARAMETER : NS_OK;
  else if constexpr (kind == ArgKind::kInBuffer)
    return aValue ? NS_ERROR_PROXY_INVALID_IN_PARAMETER : NS_OK;
  else if constexpr (kind == ArgKind::kOutRef)
    return NS_ERROR_PROXY_INVALID_OUT_PARAMETER;
  else
    return NS_OK;
}

// It holds the proxy, and through it the object: a caller that looks the
// proxy up for each call finds it alive while its calls are queued, and
// the last reference then usually goes on the target, where the object
// is released without another event. The method is part of the type and
// the object is found through the proxy, which keeps the event as small
// as a plain one (it is written on one thread and freed on another).
template <class I, auto Method, class... P>
struct AsyncCall : nsProxyAsyncEvent {
  nsProxyObject* mProxy;  // a reference of its own
  std::tuple<typename Arg<P>::Stored...> mArgs;

  AsyncCall(nsProxyObject* aProxy, P... aArgs) : mProxy(aProxy), mArgs(Arg<P>::Keep(aArgs)...) {
    mProxy->ProxyAddRef();
    PL_InitEvent(&mEvent, aProxy, &Handle, &Destroy);
  }
  static AsyncCall* From(PLEvent* aEvent) {
    return static_cast<AsyncCall*>(reinterpret_cast<nsProxyAsyncEvent*>(aEvent));
  }
  static void* Handle(PLEvent* aEvent) {
    AsyncCall* self = From(aEvent);
    I* real = static_cast<I*>(self->mProxy->RealObject());
    std::apply([real](auto&... aStored) { (real->*Method)(Arg<P>::Pass(aStored)...); }, self->mArgs);
    return nullptr;
  }
  // Runs on the thread that drops the event, normally the target: the
  // argument references and the call's reference to the proxy go there.
  static void Destroy(PLEvent* aEvent) {
    AsyncCall* self = From(aEvent);
    nsProxyObject* proxy = self->mProxy;
    delete self;
    proxy->ProxyRelease();
  }
};

template <class I, class... P>
struct SyncCall : nsProxySyncEvent {
  typedef nsresult (I::*Method)(P...);
  I* mReal;
  Method mMethod;
  std::tuple<P...> mArgs;  // the caller waits, so its arguments stay valid

  SyncCall(I* aReal, Method aMethod, P... aArgs) : mReal(aReal), mMethod(aMethod), mArgs(aArgs...) {
    mResult = NS_ERROR_ABORT;
    mRan = false;
    mFinished = false;
    PL_InitEvent(&mEvent, this, &Handle, &nsProxySyncEvent::Finished);
  }
  static void* Handle(PLEvent* aEvent) {
    auto* self = static_cast<SyncCall*>(reinterpret_cast<nsProxySyncEvent*>(aEvent));
    self->mResult = std::apply([self](auto&... aArgs) { return (self->mReal->*self->mMethod)(aArgs...); },
                               self->mArgs);
    self->mRan = true;
    return nullptr;
  }
};

template <class T, class... Ts>
inline bool MatchesAny(REFNSIID aIID) {
  return aIID.Equals(NS_GET_IID(T)) || (aIID.Equals(NS_GET_IID(Ts)) || ...);
}

// Base of a generated forwarding class: the interface, answered with the
// listed bases and nsISupports, and the forwarding of one call.
template <class Self, class I, class... Bases>
class nsProxyForwarder : public I, public nsProxyObject {
 public:
  typedef I Interface;

  explicit nsProxyForwarder(const nsProxyInit& aInit) : nsProxyObject(aInit) {
    nsProxyObject::SetInterfacePointer(static_cast<I*>(this));
  }

  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aResult) override {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    if (MatchesAny<I, Bases..., nsISupports>(aIID)) {
      nsProxyObject::ProxyAddRef();
      *aResult = static_cast<I*>(this);
      return NS_OK;
    }
    *aResult = nullptr;
    return NS_NOINTERFACE;
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return nsProxyObject::ProxyAddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override { return nsProxyObject::ProxyRelease(); }

  static nsProxyObject* ProxyFactory(const nsProxyInit& aInit) { return new Self(aInit); }

 protected:
  // Names are qualified throughout: the interface may have methods of any name.
  // aMethod is Method (which may be a base interface's), given again as
  // the interface's to name its parameter types.
  template <auto Method, class C, class... P>
  nsresult ProxyForward(nsresult (C::*aMethod)(P...), const char* aName, std::type_identity_t<P>... aArgs) {
    I* real = static_cast<I*>(nsProxyObject::RealObject());
    if (nsProxyObject::IsAsync()) {
      if constexpr (((KindOf<P>() == ArgKind::kOutRef) || ...)) {
        return nsProxyObject::RefuseAsync(aName, FirstOutRef<P...>(), NS_ERROR_PROXY_INVALID_OUT_PARAMETER);
      } else {
        const nsresult refusals[] = {AsyncRefusal<P>(aArgs)..., NS_OK};
        for (unsigned i = 0; i < sizeof...(P); ++i)
          if (refusals[i] != NS_OK) return nsProxyObject::RefuseAsync(aName, i, refusals[i]);
        if (nsProxyObject::CallsDirectly()) return (real->*aMethod)(aArgs...);
        auto* call = new AsyncCall<I, Method, P...>(static_cast<nsProxyObject*>(this), aArgs...);
        return nsProxyObject::PostAsync(&call->mEvent, aName);
      }
    }
    if (nsProxyObject::CallsDirectly()) return (real->*aMethod)(aArgs...);
    SyncCall<I, P...> call(real, aMethod, aArgs...);
    nsresult rv = nsProxyObject::RunSync(&call.mEvent, aName);
    return NS_FAILED(rv) ? rv : call.mResult;
  }

 private:
  template <class... P>
  static constexpr unsigned FirstOutRef() {
    constexpr bool isOutRef[] = {(KindOf<P>() == ArgKind::kOutRef)...};
    unsigned index = 0;
    while (!isOutRef[index]) ++index;
    return index;
  }
};

}  // namespace ns_proxy

#define NS_PROXY_ARGS_(...) __VA_OPT__(, ) __VA_ARGS__

// Opens the forwarding class of _iface; extra arguments are base
// interfaces its proxy also answers.
#define NS_PROXY_INTERFACE(_iface, ...)                                                     \
  namespace {                                                                               \
  class nsProxyOf_##_iface final                                                            \
      : public ::ns_proxy::nsProxyForwarder<nsProxyOf_##_iface, _iface __VA_OPT__(, ) __VA_ARGS__> { \
   public:                                                                                  \
    using nsProxyForwarder::nsProxyForwarder;                                               \
    static constexpr const char* kInterfaceName = #_iface;

#define NS_PROXY_METHOD(_name, _params, _args)                                                  \
  NS_IMETHOD _name _params override {                                                           \
    return nsProxyForwarder::template ProxyForward<&Interface::_name>(                          \
        static_cast<nsresult (Interface::*) _params>(&Interface::_name), #_name NS_PROXY_ARGS_ _args); \
  }

// Closes a class that a table names (NS_PROXY_CLASS) instead of
// registering itself.
#define NS_PROXY_INTERFACE_LISTED_END \
  };                                  \
  }

// A table entry for the class of _iface, in the .cpp that declares it.
#define NS_PROXY_CLASS(_iface) \
  ::ns_proxy::nsProxyClassEntry { NS_GET_IID(_iface), #_iface, &nsProxyOf_##_iface::ProxyFactory }

// The entry of _iface's class made visible to a library's table, at file
// scope after the class; the table names it with NS_PROXY_CLASS_IMPORT.
#define NS_PROXY_CLASS_IMPORT(_iface) extern const ::ns_proxy::nsProxyClassEntry kProxyClassOf_##_iface
#define NS_PROXY_CLASS_EXPORT(_iface) \
  NS_PROXY_CLASS_IMPORT(_iface);      \
  const ::ns_proxy::nsProxyClassEntry kProxyClassOf_##_iface = NS_PROXY_CLASS(_iface)

#define NS_PROXY_INTERFACE_END                                                              \
  static inline const ::ns_proxy::nsProxyRegistration sRegistration{NS_GET_IID(Interface), \
                                                                    kInterfaceName, &ProxyFactory}; \
  };                                                                                        \
  }

#endif  // OV_PLATFORM_NSPROXYDECL_H_
