// The boxed-value classes behind "@mozilla.org/supports-<kind>;1". They are
// plain values for one thread at a time, like the platform's own.
#ifndef OV_PLATFORM_NSSUPPORTSPRIMITIVES_H_
#define OV_PLATFORM_NSSUPPORTSPRIMITIVES_H_

#include "nsCOMPtr.h"
#include "nsISupportsPrimitives.h"

// Boxes a single string, id, interface pointer or number in a reference-counted object, so that it
// can travel where an nsISupports is expected. Callers fill the box with SetData and read it back
// through GetData or, as text, through ToString. Strings, ids and pointers have classes of their
// own, while the scalar kinds come from one template that also carries its own counting. The
// destructors are private, so a box must live on the heap and end through Release.
class nsSupportsCStringImpl final : public nsISupportsCString {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_IMETHOD GetData(nsACString& aData) override;
  NS_IMETHOD SetData(const nsACString& aData) override;
  NS_IMETHOD ToString(char** aResult) override;

 private:
  ~nsSupportsCStringImpl() override = default;
  nsCString mData;
};

class nsSupportsStringImpl final : public nsISupportsString {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_IMETHOD GetData(nsAString& aData) override;
  NS_IMETHOD SetData(const nsAString& aData) override;
  NS_IMETHOD ToString(PRUnichar** aResult) override;

 private:
  ~nsSupportsStringImpl() override = default;
  nsString mData;
};

class nsSupportsIDImpl final : public nsISupportsID {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_IMETHOD GetData(nsID** aData) override;
  NS_IMETHOD SetData(const nsID* aData) override;
  NS_IMETHOD ToString(char** aResult) override;

 private:
  ~nsSupportsIDImpl() override = default;
  // Kept apart from mData, whose starting value alone could not tell an id never set from one set
  // to that same value.
  bool mHasData = false;
  nsID mData{};
};

class nsSupportsInterfacePointerImpl final : public nsISupportsInterfacePointer {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_IMETHOD GetData(nsISupports** aData) override;
  NS_IMETHOD SetData(nsISupports* aData) override;
  NS_IMETHOD GetDataIID(nsID** aIID) override;
  NS_IMETHOD SetDataIID(const nsID* aIID) override;
  NS_IMETHOD ToString(char** aResult) override;

 private:
  ~nsSupportsInterfacePointerImpl() override = default;
  // A strong reference: the boxed object lives at least as long as the box holds it, and an object
  // that owns its own box forms a cycle.
  nsCOMPtr<nsISupports> mData;
  // The IID has its own setter and flag, so it can be present without a pointer and a pointer
  // without it.
  bool mHasIID = false;
  nsID mIID{};
};

// One class per scalar kind, all alike.
template <class Iface, class T, PRUint16 Type>
class nsSupportsScalarImpl final : public Iface {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    // Kept in a local because the member is gone once the object is deleted.
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      // Guards against a second delete: if code run by the destructor takes and drops a reference,
      // the count goes 1, 2, 1 instead of 0, 1, 0.
      mRefCnt = 1;
      delete this;
    }
    return count;
  }
  NS_IMETHOD GetType(PRUint16* aType) override;
  NS_IMETHOD GetData(T* aData) override;
  NS_IMETHOD SetData(T aData) override;
  NS_IMETHOD ToString(char** aResult) override;

 private:
  ~nsSupportsScalarImpl() override = default;
  nsAutoRefCnt mRefCnt;
  // Value-initialised, so a scalar that was never set is zero or false rather than indeterminate.
  T mData{};
};

using nsSupportsPRBoolImpl = nsSupportsScalarImpl<nsISupportsPRBool, PRBool, nsISupportsPrimitive::TYPE_PRBOOL>;
using nsSupportsPRUint8Impl = nsSupportsScalarImpl<nsISupportsPRUint8, PRUint8, nsISupportsPrimitive::TYPE_PRUINT8>;
using nsSupportsPRUint16Impl =
    nsSupportsScalarImpl<nsISupportsPRUint16, PRUint16, nsISupportsPrimitive::TYPE_PRUINT16>;
using nsSupportsPRUint32Impl =
    nsSupportsScalarImpl<nsISupportsPRUint32, PRUint32, nsISupportsPrimitive::TYPE_PRUINT32>;
using nsSupportsPRUint64Impl =
    nsSupportsScalarImpl<nsISupportsPRUint64, PRUint64, nsISupportsPrimitive::TYPE_PRUINT64>;
using nsSupportsPRInt16Impl = nsSupportsScalarImpl<nsISupportsPRInt16, PRInt16, nsISupportsPrimitive::TYPE_PRINT16>;
using nsSupportsPRInt32Impl = nsSupportsScalarImpl<nsISupportsPRInt32, PRInt32, nsISupportsPrimitive::TYPE_PRINT32>;
using nsSupportsPRInt64Impl = nsSupportsScalarImpl<nsISupportsPRInt64, PRInt64, nsISupportsPrimitive::TYPE_PRINT64>;
using nsSupportsDoubleImpl = nsSupportsScalarImpl<nsISupportsDouble, double, nsISupportsPrimitive::TYPE_DOUBLE>;

#endif  // OV_PLATFORM_NSSUPPORTSPRIMITIVES_H_
