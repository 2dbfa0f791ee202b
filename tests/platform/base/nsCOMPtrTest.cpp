/*
 * Checks the reference counting and interface lookup of nsCOMPtr against small classes that
 * inherit two interfaces at once. Both uses the list macro and exposes its count, and its
 * destructor raises a global counter, so a test can tell that leaving a scope destroyed the object
 * exactly once. Mapped spells out its interface map and makes one entry depend on a constructor
 * flag. Tests that read the global counter set it to zero first, since other tests destroy such
 * objects too.
 */
#include "nsCOMPtr.h"

#include <gtest/gtest.h>

#define OV_TEST_IFOO_IID \
  { 0x1a2b3c4d, 0x0001, 0x4000, { 0x80, 0, 0, 0, 0, 0, 0, 1 } }
#define OV_TEST_IBAR_IID \
  { 0x1a2b3c4d, 0x0002, 0x4000, { 0x80, 0, 0, 0, 0, 0, 0, 2 } }
#define OV_TEST_IBAZ_IID \
  { 0x1a2b3c4d, 0x0003, 0x4000, { 0x80, 0, 0, 0, 0, 0, 0, 3 } }

namespace {

class IFoo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_TEST_IFOO_IID)
  NS_IMETHOD Foo(PRInt32* aOut) = 0;
};
class IBar : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_TEST_IBAR_IID)
  NS_IMETHOD Bar(PRInt32* aOut) = 0;
};
class IBaz : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_TEST_IBAZ_IID)
};

int gDestroyed = 0;

class Both final : public IFoo, public IBar {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Foo(PRInt32* aOut) override {
    *aOut = 1;
    return NS_OK;
  }
  NS_IMETHOD Bar(PRInt32* aOut) override {
    *aOut = 2;
    return NS_OK;
  }
  nsrefcnt Count() const { return mRefCnt; }

 private:
  ~Both() override { ++gDestroyed; }
};
// The order matters: the first interface listed supplies the nsISupports identity that the first
// test compares with the IFoo base.
NS_IMPL_ISUPPORTS(Both, IFoo, IBar)

TEST(nsCOMPtrTest, QueryInterfaceFollowsTheInterfaceList) {
  gDestroyed = 0;
  {
    nsCOMPtr<IFoo> foo = new Both();
    nsresult rv;
    nsCOMPtr<IBar> bar = do_QueryInterface(foo, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(bar);
    PRInt32 v = 0;
    bar->Bar(&v);
    EXPECT_EQ(v, 2);
    nsCOMPtr<IBaz> baz = do_QueryInterface(foo, &rv);
    EXPECT_EQ(rv, NS_NOINTERFACE);
    EXPECT_FALSE(baz);
    EXPECT_TRUE(SameCOMIdentity(foo, bar));
    nsCOMPtr<nsISupports> a = do_QueryInterface(foo);
    nsCOMPtr<nsISupports> b = do_QueryInterface(bar);
    EXPECT_EQ(a.get(), b.get()) << "identity is one pointer whichever way it is asked";
    EXPECT_EQ(static_cast<void*>(a.get()), static_cast<void*>(static_cast<IFoo*>(static_cast<Both*>(foo.get()))));
  }
  EXPECT_EQ(gDestroyed, 1);
}

TEST(nsCOMPtrTest, CountsAndOwnershipTransfers) {
  gDestroyed = 0;
  Both* raw = new Both();
  {
    nsCOMPtr<IFoo> one = raw;
    EXPECT_EQ(raw->Count(), 1u);
    nsCOMPtr<IFoo> two = one;
    EXPECT_EQ(raw->Count(), 2u);
    // A move hands the reference over, so the count stays at 2 and the source is left null.
    nsCOMPtr<IFoo> three = std::move(two);
    EXPECT_EQ(raw->Count(), 2u);
    EXPECT_FALSE(two);
    IFoo* out = nullptr;
    three.CopyTo(&out);
    EXPECT_EQ(raw->Count(), 3u);
    // CopyTo added a reference for the raw pointer; already_AddRefed takes that one over without
    // adding another, so the count stays at 3.
    nsCOMPtr<IFoo> adopted = already_AddRefed<IFoo>(out);
    EXPECT_EQ(raw->Count(), 3u);
    nsCOMPtr<IFoo> filled;
    raw->QueryInterface(NS_GET_IID(IFoo), getter_AddRefs(filled));
    EXPECT_EQ(raw->Count(), 4u);
    one = nullptr;
    // The references left are three, adopted and filled; leaving the scope drops them and destroys
    // the object.
    EXPECT_EQ(raw->Count(), 3u);
  }
  EXPECT_EQ(gDestroyed, 1);
}

TEST(nsCOMPtrTest, NullOutPointerIsRefused) {
  nsCOMPtr<IFoo> foo = new Both();
  EXPECT_EQ(foo->QueryInterface(NS_GET_IID(IBar), nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace

namespace {

// The interface-map spelling: an entry, a conditional one and an ambiguous one.
class Mapped final : public IFoo, public IBar {
 public:
  NS_DECL_ISUPPORTS
  explicit Mapped(bool aBaz) : mBaz(aBaz) {}
  NS_IMETHOD Foo(PRInt32* aOut) override { return NS_OK; }
  NS_IMETHOD Bar(PRInt32* aOut) override { return NS_OK; }

 private:
  ~Mapped() override = default;
  bool mBaz;
};
// The flag mBaz decides whether IBar is answered. nsISupports is reachable through both bases, so
// the ambiguous entry names IFoo as the one path, which keeps identity the same even when asked
// through IBar.
NS_IMPL_ADDREF(Mapped)
NS_IMPL_RELEASE(Mapped)
NS_INTERFACE_MAP_BEGIN(Mapped)
  NS_INTERFACE_MAP_ENTRY(IFoo)
  NS_INTERFACE_MAP_ENTRY_CONDITIONAL(IBar, mBaz)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, IFoo)
NS_INTERFACE_MAP_END

TEST(nsCOMPtrTest, InterfaceMapAnswersItsEntries) {
  nsCOMPtr<IFoo> without = new Mapped(false);
  nsresult rv;
  nsCOMPtr<IBar> none = do_QueryInterface(without, &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE) << "condition false: no IBar";
  nsCOMPtr<IBaz> baz = do_QueryInterface(without, &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);

  nsCOMPtr<IFoo> with = new Mapped(true);
  nsCOMPtr<IBar> bar = do_QueryInterface(with);
  ASSERT_TRUE(bar);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(bar);
  EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(with.get()));
}

}  // namespace
