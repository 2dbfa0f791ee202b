// The one place that knows the resource database's layout: DDL from the
// resource descriptions, the comparison of a type with the table the file
// holds, and the row statements that store, change or remove a resource.
// It executes nothing: every operation appends ";"-ended statements to the
// caller's text and their values, in placeholder order and with their
// kind, to the caller's parameters. No value is ever written into the
// text; names from grammars that are no plain identifier are refused.
//
// Any thread; the only shared state is the property-map cache, under its
// own lock. The maps live as long as the generator.
#ifndef OV_DATABASE_SRC_OVSQLGENERATOR_H_
#define OV_DATABASE_SRC_OVSQLGENERATOR_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDescManager.h"

class ovIDatabaseInfo;
class ovIResourceDescManager;
class ovIDatabaseTableInfo;
class ovIQueryClause;
class ovIQueryCondition;
class ovIResource;
class ovIResourceQuery;
class ovIXmlSchemaUtils;
class ovSqlGenerator;

// Letters, digits and "_", not starting with a digit, and not an SQL
// keyword: the only names written into SQL text.
bool ovSqlIsIdentifier(const nsACString& aName);
// A type name, written only after "_" as a table name: "_" + name must be
// an identifier (so "Query" names the table "_Query").
bool ovSqlIsTypeName(const nsACString& aName);

// Variant type number to declared SQL type; NS_ERROR_NOT_IMPLEMENTED for
// numbers that have none.
nsresult ovSqlTypeName(PRUint16 aVariantType, nsACString& aResult);

// What one complex type stores where: single-valued simple properties are
// columns of its table, multi-valued ones side tables, complex-typed
// elements child resources. Lookups that miss climb to the base type.
class ovSqlPropertyMap {
 public:
  ovSqlPropertyMap(ovSqlGenerator* aGenerator, nsISchemaComplexType* aType)
      : mGenerator(aGenerator), mType(aType) {}
  nsresult Fill(ovIXmlSchemaUtils* aUtils);

  nsresult IsColumn(const nsACString& aName, PRBool* aResult);
  // (name, IsColumn) in the order of a select's columns: the last list a
  // caller kept, so that the rows of a repeated select need no lookups.
  // Any thread; a list taken may be of another select (compare the names).
  typedef std::vector<std::pair<nsCString, bool>> ColumnPlaces;
  void GetKnownPlaces(ColumnPlaces& aResult);
  void KeepKnownPlaces(const ColumnPlaces& aPlaces);
  // NS_ERROR_NOT_AVAILABLE when no type of the chain declares it.
  nsresult GetMultiValuedOwner(const nsACString& aName, nsISchemaComplexType** aResult);
  // By "{" namespace "}" name of the child's type.
  nsresult GetChildType(const nsACString& aQualifiedName, nsISchemaComplexType** aResult);
  nsISchemaComplexType* Type() const { return mType; }

 private:
  nsresult FillGroup(ovIXmlSchemaUtils* aUtils, nsISchemaModelGroup* aGroup, int aDepth);
  nsresult BaseMap(ovSqlPropertyMap** aResult);
  // The columns of the whole base chain, gathered on the first IsColumn:
  // rows ask for every value they hold.
  void CollectChainColumns();

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view aName) const { return std::hash<std::string_view>()(aName); }
  };
  ovSqlGenerator* mGenerator;
  nsCOMPtr<nsISchemaComplexType> mType;
  std::once_flag mChainOnce;
  nsresult mChainResult = NS_ERROR_NOT_INITIALIZED;
  std::unordered_set<std::string, NameHash, std::equal_to<>> mChainColumns;  // set once, then read only
  std::set<std::string> mSingle;
  std::set<std::string> mMulti;
  std::map<std::string, nsCOMPtr<nsISchemaComplexType>> mChildren;
  ovMutex mPlacesLock;
  ColumnPlaces mKnownPlaces OV_GUARDED_BY(mPlacesLock);
};

class ovSqlGenerator {
 public:
  ovSqlGenerator(ovIDatabaseInfo* aDatabaseInfo, ovIXmlSchemaUtils* aSchemaUtils);
  ~ovSqlGenerator();
  // The manager that tells described types from plain ones; without one
  // the description manager service is asked.
  void SetDescriptionManager(ovIResourceDescManager* aManager) { mDescManager = aManager; }

  // Schema: the DDL of a new table, or the changes that bring an existing
  // one in line (a rebuild keeps the old rows in "OVTMP" + name).
  nsresult CreateTable(const nsACString& aTable, nsISchemaComplexType* aType, nsACString& aSql);
  nsresult UpdateTable(const nsACString& aTable, ovIDatabaseTableInfo* aTableInfo, nsISchemaComplexType* aType,
                       nsACString& aSql);

  // Rows of a resource, its metadata object and its descendants (values
  // from the data source's cache, gDataSource). A resource that is its
  // own descendant fails with NS_ERROR_ILLEGAL_VALUE.
  nsresult InsertResource(ovIResource* aResource, const nsACString& aParentId, nsACString& aSql,
                          ovSqlParameters& aParams);
  nsresult DeleteResource(ovIResource* aResource, nsACString& aSql, ovSqlParameters& aParams);
  // Single values and side-table values; aElement types the bound value.
  nsresult UpdateValue(const nsACString& aTypeName, const nsACString& aId, nsISchemaElement* aElement,
                       const nsACString& aColumn, const nsACString& aValue, nsACString& aSql,
                       ovSqlParameters& aParams);
  nsresult InsertValue(const nsACString& aTypeName, const nsACString& aId, nsISchemaElement* aElement,
                       const nsACString& aValue, nsACString& aSql, ovSqlParameters& aParams);
  nsresult DeleteValue(const nsACString& aTypeName, const nsACString& aId, nsISchemaElement* aElement,
                       const nsACString& aElementName, const nsACString& aValue, nsACString& aSql,
                       ovSqlParameters& aParams);

  // "SELECT Value FROM _" type "_" property " WHERE ResourceId=?;" with
  // the id; replaces aSql.
  nsresult SelectValues(const nsACString& aTypeName, const nsACString& aId, const nsACString& aProperty,
                        nsACString& aSql, ovSqlParameters& aParams);

  // Reading. Rows of resources carry the type name first and the id
  // second, then the single-valued columns level by level (root first),
  // then the metadata columns. Every value is a parameter: conditions,
  // ids, LIMIT and OFFSET; an ordering term must name a column of the item
  // type or its metadata (else NS_ERROR_INVALID_ARG). Each condition on a
  // multi-valued property is its own EXISTS over the side table.
  nsresult SelectById(nsISchemaComplexType* aType, const nsACString& aId, nsACString& aSql,
                      ovSqlParameters& aParams);
  // Replaces aSql. Without a child type NS_ERROR_INVALID_ARG.
  nsresult SelectChildren(const nsACString& aIdFilter, const nsACString& aParentId, const nsACString& aElementName,
                          nsISchemaComplexType* aChildType, nsACString& aSql, ovSqlParameters& aParams);
  // No closing ";".
  nsresult SelectQuery(ovIResourceQuery* aQuery, nsACString& aSql, ovSqlParameters& aParams);
  nsresult SelectCount(ovIResourceQuery* aQuery, nsACString& aSql, ovSqlParameters& aParams);
  nsresult SelectExists(ovIResourceQuery* aQuery, nsACString& aSql, ovSqlParameters& aParams);
  // A table of the file and the column that holds the ids of the
  // resources its rows belong to ("Id", "ResourceId" or "ParentId").
  struct KeyedTable {
    nsCString table, column;
  };
  // Statements for one transaction that remove every row of the matched
  // resources, of their metadata objects and of their descendants from
  // every table given. The matched ids are collected first into a
  // temporary table, so the order of the deletions does not matter. With
  // `_List_Item` among the tables, the matched ids also leave every list
  // as items: its one statement that returns rows gives the (list id,
  // item id) pairs that go.
  nsresult DeleteByQuery(ovIResourceQuery* aQuery, const std::vector<KeyedTable>& aTables, nsACString& aSql,
                         ovSqlParameters& aParams);
  static nsCOMPtr<nsISchemaComplexType> RootOf(nsISchemaComplexType* aType);

  // The cached map of the type, built on first use; the generator owns it.
  nsresult GetPropertyMap(nsISchemaComplexType* aType, ovSqlPropertyMap** aResult);

  // A value bound for an element (null: plain text) gets the element's
  // kind: base64Binary and hexBinary values are blobs.
  nsresult BindValue(nsISchemaElement* aElement, const nsACString& aValue, ovSqlParameters& aParams);

  // A wanted column: name, declared SQL type, index value.
  struct Column {
    nsCString name, type, index;
  };
  struct MultiValued {
    nsCString name;
    nsCOMPtr<nsISchemaElement> element;
  };
  // The columns and side tables a type's own model group asks for.
  nsresult CollectColumns(nsISchemaComplexType* aType, bool aPlain, bool aRoot, std::vector<Column>& aColumns,
                          std::vector<MultiValued>& aMulti);

  // Names of the types' tables and of their parts.
  static nsresult TypeName(nsISchemaComplexType* aType, nsACString& aResult);
  static bool IsRoot(nsISchemaComplexType* aType);
  static nsCOMPtr<nsISchemaComplexType> BaseOf(nsISchemaComplexType* aType);
  static nsresult QualifiedName(nsISchemaComplexType* aType, nsACString& aResult);
  // The side table of a multi-valued property of a table's type.
  static nsCString SideTableName(const nsACString& aTable, const nsACString& aProperty);
  // The tables CreateTable makes for a complex-typed element of a schema:
  // "_" + its name and the side tables of its own multi-valued properties
  // (none when the name makes no table). Any thread.
  static nsresult ElementTables(ovIXmlSchemaUtils* aUtils, nsISchemaElement* aElement,
                                std::vector<nsCString>& aTables);

 private:
  bool IsPlainType(nsISchemaComplexType* aType);
  static nsresult ElementsOf(nsISchemaComplexType* aType, std::vector<nsCOMPtr<nsISchemaElement>>& aResult);
  nsresult CreateIndex(const nsACString& aTable, const nsACString& aColumn, const nsACString& aIndexValue,
                       ovIDatabaseTableInfo* aTableInfo, nsACString& aSql);
  nsresult AppendMainTable(const nsACString& aTable, const std::vector<Column>& aColumns, nsACString& aSql);
  nsresult AppendSideTable(const nsACString& aSide, nsISchemaElement* aElement, nsACString& aSql);
  nsresult RebuildTable(const nsACString& aTable, ovIDatabaseTableInfo* aTableInfo,
                        const std::vector<Column>& aColumns, const std::vector<MultiValued>& aMulti,
                        nsACString& aSql);
  // How the rows of a resource of one type are written: per level of the
  // type chain, root first, the insert statement and where each of its
  // values comes from, then the side tables of multi-valued properties.
  // Built once per type; a resource then only looks its values up.
  struct InsertPlan {
    enum Source { TYPE_NAME, ID, PARENT_ID, PARENT_OR_VALUE, VALUE };
    struct Value {
      Source source;
      std::string name;  // VALUE: the property
      ovSqlParameter::Kind kind;
    };
    struct Side {
      std::string name;
      nsCString text;
      ovSqlParameter::Kind kind;
    };
    struct Level {
      nsCString text;
      std::vector<Value> values;
      std::vector<Side> sides;
    };
    nsCOMPtr<nsISchemaComplexType> type;  // keeps the key alive
    nsCString typeName;
    std::vector<Level> levels;
  };
  nsresult GetInsertPlan(nsISchemaComplexType* aType, const InsertPlan** aResult);
  // The resources from the outermost call down to the current one: one
  // met again is its own descendant (NS_ERROR_ILLEGAL_VALUE).
  typedef std::vector<ovIResource*> Lineage;
  nsresult InsertTree(ovIResource* aResource, const nsACString& aParentId, nsACString& aSql,
                      ovSqlParameters& aParams, Lineage& aLineage);
  nsresult DeleteTree(ovIResource* aResource, nsACString& aSql, ovSqlParameters& aParams, Lineage& aLineage);
  nsresult PlanLevels(nsISchemaComplexType* aLevel, bool aPlain, InsertPlan& aPlan, int aDepth);
  typedef std::set<std::string> JoinedTables;
  nsresult AddTableToFrom(const nsACString& aTable, nsISchemaComplexType* aType, nsISchemaComplexType* aJoinType,
                          const nsACString& aLeft, const nsACString& aRight, JoinedTables& aSet, bool aSwap,
                          nsACString& aFrom, int aDepth = 0);
  nsresult AddSelectColumns(nsISchemaComplexType* aType, nsISchemaComplexType* aJoinType, bool aWithResourceType,
                            nsACString& aSelect, nsACString& aFrom, JoinedTables& aSet, int aDepth = 0);
  nsresult AppendSelectList(nsISchemaComplexType* aType, nsACString& aSql, JoinedTables& aSet);
  nsresult BuildWhere(ovIResourceQuery* aQuery, JoinedTables& aSet, nsACString& aFrom, nsACString& aWhere,
                      ovSqlParameters& aParams);
  nsresult TranslateClause(ovIQueryClause* aClause, JoinedTables& aSet, nsACString& aFrom, nsACString& aWhere,
                           nsISchemaComplexType* aJoinType, const nsACString& aLeft, const nsACString& aRight,
                           ovSqlParameters& aParams, int aDepth);
  nsresult TranslateSubClause(nsISchemaComplexType* aOuterType, ovIQueryClause* aClause, JoinedTables& aSet,
                              nsACString& aFrom, nsACString& aWhere, ovSqlParameters& aParams, int aDepth);
  nsresult TranslateCondition(ovIQueryCondition* aCondition, JoinedTables& aSet, nsACString& aFrom,
                              nsACString& aWhere, nsISchemaComplexType* aJoinType, const nsACString& aLeft,
                              const nsACString& aRight, ovSqlParameters& aParams);
  nsresult AppendOperator(PRUint16 aOperator, const nsACString& aValue, nsISchemaElement* aElement,
                          nsACString& aWhere, ovSqlParameters& aParams);
  nsresult FromAndWhere(ovIResourceQuery* aQuery, nsISchemaComplexType** aItemType, nsACString& aSql,
                        ovSqlParameters& aParams);
  nsresult OrderingColumn(nsISchemaComplexType* aItemType, const nsACString& aTerm, nsACString& aColumn);
  nsresult DeleteRows(nsISchemaComplexType* aLevel, const nsACString& aId, nsACString& aSql,
                      ovSqlParameters& aParams, int aDepth);

  nsCOMPtr<ovIDatabaseInfo> mDatabaseInfo;
  nsCOMPtr<ovIXmlSchemaUtils> mSchemaUtils;
  nsCOMPtr<ovIResourceDescManager> mDescManager;
  ovMutex mMapLock;
  std::map<std::string, std::unique_ptr<ovSqlPropertyMap>> mMaps OV_GUARDED_BY(mMapLock);
  // A type's select list, FROM text and joined tables depend on the type
  // alone: built once, like the property maps.
  struct SelectList {
    nsCString select, from;
    JoinedTables set;
  };
  std::map<std::string, SelectList> mSelectLists OV_GUARDED_BY(mMapLock);
  std::map<nsISchemaComplexType*, std::unique_ptr<InsertPlan>> mInsertPlans OV_GUARDED_BY(mMapLock);
};

#endif  // OV_DATABASE_SRC_OVSQLGENERATOR_H_
