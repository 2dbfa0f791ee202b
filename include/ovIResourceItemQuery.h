// The two queries about list membership, each forwarding every query
// operation to an inner plain query of its own (one caller at a time; the
// caller owns them; the database service reads them on its thread).
//
// `@ovelandi/resource/item-query;1`: resources of the item type that are
// items of the list (SetList), or, without a list, items of no list.
// `@ovelandi/resource/list-query;1`: lists (the inner query's type, a list
// type) holding at least one item that matches the item query, a plain
// query over the list type's item description made at first request.
#ifndef OV_INCLUDE_OVIRESOURCEITEMQUERY_H_
#define OV_INCLUDE_OVIRESOURCEITEMQUERY_H_

#include "ovIResourceQuery.h"

class ovIResource;

#define OV_RESOURCEITEMQUERY_CONTRACTID "@ovelandi/resource/item-query;1"
#define OV_RESOURCEITEMQUERY_CID \
  { 0x145aa34b, 0x5f30, 0x4cd2, { 0xb2, 0x7d, 0x4c, 0xa4, 0x96, 0xd2, 0xa1, 0x1b } }
#define OV_RESOURCELISTQUERY_CONTRACTID "@ovelandi/resource/list-query;1"
#define OV_RESOURCELISTQUERY_CID \
  { 0xb1e474e1, 0xdc0b, 0x46d7, { 0xa2, 0x9b, 0x0e, 0x2a, 0xb8, 0xb4, 0xa0, 0xea } }

#define OV_IRESOURCEITEMQUERY_IID \
  { 0xc87d6f66, 0x3d07, 0x4bd2, { 0xa4, 0xf1, 0xc8, 0x36, 0x9f, 0xa1, 0x61, 0xd2 } }
class ovIResourceItemQuery : public ovIResourceQuery {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEITEMQUERY_IID)
  // Null with success while no list is set.
  NS_IMETHOD GetList(ovIResource** aResult) = 0;
  NS_IMETHOD SetList(ovIResource* aList) = 0;
};

#define OV_IRESOURCELISTQUERY_IID \
  { 0x96b8abbc, 0xd983, 0x42fc, { 0x92, 0xe7, 0xec, 0xe8, 0xc5, 0x3e, 0x72, 0x23 } }
class ovIResourceListQuery : public ovIResourceQuery {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCELISTQUERY_IID)
  // NS_ERROR_NOT_INITIALIZED while the list type is unset; a list type
  // without item description fails with NS_ERROR_UNEXPECTED.
  NS_IMETHOD GetItemQuery(ovIResourceQuery** aResult) = 0;
};

// Every query operation handed to the inner query _to.
#define OV_FORWARD_OVIRESOURCEQUERY(_to)                                                                        \
  NS_IMETHOD GetRootClause(ovIQueryClause** aResult) override { return _to->GetRootClause(aResult); }         \
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) override { return _to->ToXml(aResult); }                         \
  NS_IMETHOD FromXml(ovIXmlDocument* aDocument) override { return _to->FromXml(aDocument); }                  \
  NS_IMETHOD GetOffset(PRUint32* aResult) override { return _to->GetOffset(aResult); }                        \
  NS_IMETHOD SetOffset(PRUint32 aOffset) override { return _to->SetOffset(aOffset); }                         \
  NS_IMETHOD GetLimit(PRUint32* aResult) override { return _to->GetLimit(aResult); }                          \
  NS_IMETHOD SetLimit(PRUint32 aLimit) override { return _to->SetLimit(aLimit); }                             \
  NS_IMETHOD GetItemDesc(ovIResourceDesc** aResult) override { return _to->GetItemDesc(aResult); }            \
  NS_IMETHOD SetItemDesc(ovIResourceDesc* aDesc) override { return _to->SetItemDesc(aDesc); }                 \
  NS_IMETHOD SetItemType(nsISchemaComplexType* aType) override { return _to->SetItemType(aType); }            \
  NS_IMETHOD GetItemType(nsISchemaComplexType** aResult) override { return _to->GetItemType(aResult); }       \
  NS_IMETHOD AddOrdering(const nsACString& aTerm, PRUint16 aDirection) override {                             \
    return _to->AddOrdering(aTerm, aDirection);                                                               \
  }                                                                                                           \
  NS_IMETHOD GetOrderingCount(PRUint32* aResult) override { return _to->GetOrderingCount(aResult); }          \
  NS_IMETHOD GetOrdering(PRUint32 aIndex, PRUint16* aDirection, nsACString& aTerm) override {                 \
    return _to->GetOrdering(aIndex, aDirection, aTerm);                                                       \
  }                                                                                                           \
  NS_IMETHOD CreateClause(ovIQueryClause** aResult) override { return _to->CreateClause(aResult); }

#endif  // OV_INCLUDE_OVIRESOURCEITEMQUERY_H_
