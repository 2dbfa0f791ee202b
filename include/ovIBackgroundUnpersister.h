// Deletes a set of resources from the database in the background,
// `@ovelandi/database/background-unpersister;1` (one instance per
// deletion): one resource per step of its process runner, each through its
// type's adapter (Unpersist with the flag given here); a list met on the
// way is deleted at once and its items are appended to the work, so nested
// lists are emptied to any depth.
//
// Prepare once with UnpersistQuery or UnpersistResources (a second call
// answers NS_ERROR_ALREADY_INITIALIZED), add sinks, then Start. The control
// operations are forwarded to the runner made when preparing; before that
// they answer NS_ERROR_NULL_POINTER. Any thread may call them; the steps
// run where Start puts them. A failing step ends the run: what was deleted
// before stays deleted, the failing resource stays stored.
#ifndef OV_INCLUDE_OVIBACKGROUNDUNPERSISTER_H_
#define OV_INCLUDE_OVIBACKGROUNDUNPERSISTER_H_

#include "ovIBackgroundProcessControl.h"

class nsISimpleEnumerator;
class ovIResourceQuery;

#define OV_BACKGROUNDUNPERSISTER_CONTRACTID "@ovelandi/database/background-unpersister;1"
#define OV_BACKGROUNDUNPERSISTER_CID \
  { 0x18b3c0b0, 0x9a17, 0x461a, { 0xb6, 0x41, 0x14, 0x63, 0xcc, 0x12, 0x13, 0x0b } }

#define OV_IBACKGROUNDUNPERSISTER_IID \
  { 0x741dc1cf, 0xa32f, 0x46a5, { 0xa2, 0xa0, 0xeb, 0x92, 0x7c, 0x55, 0x41, 0xeb } }

class ovIBackgroundUnpersister : public ovIBackgroundProcessControl {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDUNPERSISTER_IID)

  // The query runs when the process starts (ExecuteQuery of the database
  // service); its results are deleted.
  NS_IMETHOD UnpersistQuery(ovIResourceQuery* aQuery, PRBool aFlag) = 0;
  // Elements that are no ovIResource end the run with NS_ERROR_NO_INTERFACE.
  NS_IMETHOD UnpersistResources(nsISimpleEnumerator* aResources, PRBool aFlag) = 0;
};

#define OV_DECL_OVIBACKGROUNDUNPERSISTER                                                \
  NS_IMETHOD UnpersistQuery(ovIResourceQuery* aQuery, PRBool aFlag) override;           \
  NS_IMETHOD UnpersistResources(nsISimpleEnumerator* aResources, PRBool aFlag) override;

#endif  // OV_INCLUDE_OVIBACKGROUNDUNPERSISTER_H_
