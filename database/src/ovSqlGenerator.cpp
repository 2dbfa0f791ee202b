/*
 * Writes the SQL text and the parameter lists for tables, rows and queries; it runs none of them.
 * Each level of a type's base chain has its own table, "_" plus the type name, tied to the others
 * by a shared Id, and each multi-valued property has a side table of ResourceId and Value rows.
 * Names are tested as identifiers before they enter the text, while values are bound. Parameters
 * are pushed in the order in which their "?" marks appear, so text and parameters must be changed
 * together. Property maps, insert plans and select lists are built once per type and shared
 * between threads under mMapLock.
 */
#include "database/src/ovSqlGenerator.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseTableInfo.h"
#include "ovLog.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIDatabaseInfo.h"
#include "ovIDatabaseTableInfo.h"
#include "ovIRelaxNgNode.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceItemQuery.h"
#include "ovIResourceQuery.h"
#include "ovIXmlSchemaUtils.h"

#define OV_LOG_MODULE "sql"

namespace {

// Base chains and nested groups deeper than this are taken as cycles.
constexpr int kMaxDepth = 64;

// The variant type numbers the column types come from.
constexpr PRUint16 kVariantText = 23;
// Values of this variant are bound as BLOB; those of every other variant are bound as TEXT.
constexpr PRUint16 kVariantBinary = 100;

nsCString Utf8(const nsAString& aText) { return NS_ConvertUTF16toUTF8(aText); }

std::string Std(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// Callers pass null for the half they do not need.
nsresult ElementVariantAndMax(ovIXmlSchemaUtils* aUtils, nsISchemaElement* aElement, PRUint16* aVariant,
                              PRUint32* aMax) {
  return aUtils->GetElementInfo(aElement, aVariant, nullptr, aMax);
}

}  // namespace

// Names are written into the SQL without quotes, so this test decides what may appear there: 1 to
// 128 ASCII letters, digits and underscores, with no digit in front.
bool ovSqlIsIdentifier(const nsACString& aName) {
  if (aName.IsEmpty() || aName.Length() > 128) return false;
  const char* p = aName.BeginReading();
  for (PRUint32 i = 0; i < aName.Length(); ++i) {
    const char c = p[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  // A keyword would be parsed as syntax when unquoted. "Order" is therefore refused as a column
  // name, although it passes all the character tests above.
  return sqlite3_keyword_check(p, int(aName.Length())) == 0;
}

// Tables are named with a leading underscore, so the name is tested in that form. A type called
// "Order" or "3D" passes, since "_Order" and "_3D" are plain identifiers. The underscore counts
// towards the length, which leaves 127 characters for the type name.
bool ovSqlIsTypeName(const nsACString& aName) {
  nsCString table("_");
  table.Append(aName);
  return ovSqlIsIdentifier(table);
}

// Maps a schema variant to the SQLite column type. An unlisted variant is an error rather than a
// default, so the whole table statement fails instead of getting a column of a guessed type.
nsresult ovSqlTypeName(PRUint16 aVariantType, nsACString& aResult) {
  switch (aVariantType) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10:
      aResult.AssignLiteral("INTEGER");
      return NS_OK;
    case 8: case 9:
      aResult.AssignLiteral("REAL");
      return NS_OK;
    case 14: case 15: case 16: case 17: case 23: case 24: case 25: case 101:
      aResult.AssignLiteral("TEXT");
      return NS_OK;
    case kVariantBinary:
      aResult.AssignLiteral("BLOB");
      return NS_OK;
    default:
      return NS_ERROR_NOT_IMPLEMENTED;
  }
}

// ---- property maps ----

nsresult ovSqlPropertyMap::Fill(ovIXmlSchemaUtils* aUtils) {
  nsCOMPtr<nsISchemaModelGroup> group;
  nsresult rv = mType->GetModelGroup(getter_AddRefs(group));
  NS_ENSURE_SUCCESS(rv, rv);
  // A type without a model group declares no elements of its own. Its map stays empty, which is
  // valid, and lookups go on to the base types.
  if (!group) return NS_OK;
  return FillGroup(aUtils, group, 0);
}

// Sorts the group's elements into three collections: complex types into mChildren, simple ones
// into mSingle or mMulti. Elements of nested groups land in the same collections, so the grouping
// itself is lost. Only this type's own level is read; base levels are reached later through
// BaseMap.
nsresult ovSqlPropertyMap::FillGroup(ovIXmlSchemaUtils* aUtils, nsISchemaModelGroup* aGroup, int aDepth) {
  // A group that contains itself would recurse without end. Depths 0 to 63 are accepted, and the
  // next one fails the whole map.
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  PRUint32 count = 0;
  nsresult rv = aGroup->GetParticleCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaParticle> particle;
    rv = aGroup->GetParticle(i, getter_AddRefs(particle));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(particle);
    if (nested) {
      rv = FillGroup(aUtils, nested, aDepth + 1);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle);
    // A particle that is neither a group nor an element, such as a wildcard, names no property.
    if (!element) continue;
    nsCOMPtr<nsISchemaType> type;
    rv = element->GetType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
    if (complex) {
      nsCString key;
      rv = ovSqlGenerator::QualifiedName(complex, key);
      NS_ENSURE_SUCCESS(rv, rv);
      // The key is the qualified name of the type, not the name of the element, so two elements of
      // one type share an entry. GetChildType must be asked with the same form of name.
      mChildren[Std(key)] = complex;
      continue;
    }
    nsAutoString name;
    rv = element->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // An element that can occur at most once is a column, and any other has a side table. A
    // maximum of 1 goes to mSingle and a maximum of 5 to mMulti.
    PRUint32 maxOccurs = 1;
    rv = aUtils->GetElementInfo(element, nullptr, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    (maxOccurs < 2 ? mSingle : mMulti).insert(Std(Utf8(name)));
  }
  return NS_OK;
}

// A null map with NS_OK means that the chain has ended at a root type; an error means that the
// base could not be mapped. The loops over the chain depend on this difference. The pointer is
// borrowed from the generator's cache.
nsresult ovSqlPropertyMap::BaseMap(ovSqlPropertyMap** aResult) {
  *aResult = nullptr;
  nsCOMPtr<nsISchemaComplexType> base = ovSqlGenerator::BaseOf(mType);
  if (!base) return NS_OK;
  return mGenerator->GetPropertyMap(base, aResult);
}

// Unites the single-valued names of this type and all its bases, so that IsColumn needs one lookup
// instead of a climb. It runs inside call_once, so every way out must leave mChainResult set. On
// failure the set is emptied, as a partial one could answer false for a name that a base declares.
void ovSqlPropertyMap::CollectChainColumns() {
  ovSqlPropertyMap* map = this;
  for (int depth = 0; map && depth < kMaxDepth; ++depth) {
    mChainColumns.insert(map->mSingle.begin(), map->mSingle.end());
    // map is both the object called and the place for the result. BaseMap clears the result first,
    // but it works on its own this pointer by then, so the reuse does not disturb it.
    nsresult rv = map->BaseMap(&map);
    if (NS_FAILED(rv)) {
      mChainColumns.clear();
      mChainResult = rv;
      return;
    }
  }
  mChainResult = NS_OK;
}

nsresult ovSqlPropertyMap::IsColumn(const nsACString& aName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Several threads may ask at once. The first one builds the set and the others wait for it;
  // afterwards the set is only read, so the lookup needs no lock.
  std::call_once(mChainOnce, [this] { CollectChainColumns(); });
  if (NS_SUCCEEDED(mChainResult)) {
    *aResult = mChainColumns.find(std::string_view(aName.BeginReading(), aName.Length())) != mChainColumns.end();
    return NS_OK;
  }
  // A base map that could not be built: climb as far as the chain goes.
  ovSqlPropertyMap* map = this;
  // Returns true when a level before the broken one has the name. Otherwise the error is returned
  // instead of false, because the name might belong to the level that could not be built.
  for (int depth = 0; map && depth < kMaxDepth; ++depth) {
    if (map->mSingle.count(Std(aName))) {
      *aResult = PR_TRUE;
      return NS_OK;
    }
    nsresult rv = map->BaseMap(&map);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = PR_FALSE;
  return NS_OK;
}

// Hands out a copy, so the caller can work with it after the lock is gone and a later
// KeepKnownPlaces does not change it.
void ovSqlPropertyMap::GetKnownPlaces(ColumnPlaces& aResult) {
  ovMutexLock lock(mPlacesLock);
  aResult = mKnownPlaces;
}

// Replaces the whole collection; places kept earlier are not merged in, and the last caller wins.
void ovSqlPropertyMap::KeepKnownPlaces(const ColumnPlaces& aPlaces) {
  ovMutexLock lock(mPlacesLock);
  mKnownPlaces = aPlaces;
}

// Side tables are named after the type that declares the property, so a caller holding a derived
// type needs this climb to find the right table. The nearest level that has the name wins. The
// caller receives its own reference.
nsresult ovSqlPropertyMap::GetMultiValuedOwner(const nsACString& aName, nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovSqlPropertyMap* map = this;
  for (int depth = 0; map && depth < kMaxDepth; ++depth) {
    if (map->mMulti.count(Std(aName))) {
      NS_ADDREF(*aResult = map->mType);
      return NS_OK;
    }
    nsresult rv = map->BaseMap(&map);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// Expects the "{namespace}name" form that QualifiedName writes. The search starts at this level
// and climbs, and a name found nowhere gives NS_ERROR_NOT_AVAILABLE.
nsresult ovSqlPropertyMap::GetChildType(const nsACString& aQualifiedName, nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovSqlPropertyMap* map = this;
  for (int depth = 0; map && depth < kMaxDepth; ++depth) {
    auto found = map->mChildren.find(Std(aQualifiedName));
    if (found != map->mChildren.end()) {
      NS_ADDREF(*aResult = found->second);
      return NS_OK;
    }
    nsresult rv = map->BaseMap(&map);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// ---- the generator ----

ovSqlGenerator::ovSqlGenerator(ovIDatabaseInfo* aDatabaseInfo, ovIXmlSchemaUtils* aSchemaUtils)
    : mDatabaseInfo(aDatabaseInfo), mSchemaUtils(aSchemaUtils) {}

ovSqlGenerator::~ovSqlGenerator() = default;

// Gives the local name without its namespace, from which table names are made. Where two
// namespaces must be told apart, as in the cache keys, QualifiedName is used.
nsresult ovSqlGenerator::TypeName(nsISchemaComplexType* aType, nsACString& aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG(aType);
  nsAutoString name;
  nsresult rv = aType->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(name, aResult);
  return NS_OK;
}

nsresult ovSqlGenerator::QualifiedName(nsISchemaComplexType* aType, nsACString& aResult) {
  NS_ENSURE_NO_OBJECT;
  nsAutoString ns, name;
  nsresult rv = aType->GetTargetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aType->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Namespace "urn:a" and name "Note" become "{urn:a}Note". The braces keep the two parts from
  // running into each other.
  aResult.Assign('{');
  AppendUTF16toUTF8(ns, aResult);
  aResult.Append('}');
  AppendUTF16toUTF8(name, aResult);
  return NS_OK;
}

// Returns null for a null type, for a failed call, for a missing base and also for a base that is
// a simple type. A type whose base is simple is therefore a root with its own ResourceType column.
nsCOMPtr<nsISchemaComplexType> ovSqlGenerator::BaseOf(nsISchemaComplexType* aType) {
  nsCOMPtr<nsISchemaType> base;
  if (!aType || NS_FAILED(aType->GetBaseType(getter_AddRefs(base))) || !base) return nullptr;
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(base);
  return complex;
}

bool ovSqlGenerator::IsRoot(nsISchemaComplexType* aType) { return !BaseOf(aType); }

// A type is plain when the description manager has no description under its name. CollectColumns
// and PlanLevels both rely on the answer for ParentId, so table and inserts agree only while it
// stays the same. Whatever prevents the lookup, a missing manager included, also counts as plain.
bool ovSqlGenerator::IsPlainType(nsISchemaComplexType* aType) {
  nsCString name;
  if (NS_FAILED(TypeName(aType, name))) return true;
  nsCOMPtr<ovIResourceDescManager> manager = mDescManager;
  if (!manager) manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  if (!manager) return true;
  nsCOMPtr<ovIResourceDesc> desc;
  return NS_FAILED(manager->GetDescription(name, getter_AddRefs(desc))) || !desc;
}

// Lists the elements of simple type that this level declares, in document order and without those
// of its bases. Table making, inserting, deleting and selecting all read a level through it, which
// keeps their ideas of its properties alike. Results are appended, so a caller passes an empty
// vector.
nsresult ovSqlGenerator::ElementsOf(nsISchemaComplexType* aType,
                                    std::vector<nsCOMPtr<nsISchemaElement>>& aResult) {
  nsCOMPtr<nsISchemaModelGroup> group;
  nsresult rv = aType->GetModelGroup(getter_AddRefs(group));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!group) return NS_OK;
  // The type's own group, nested groups walked in place; only elements of
  // simple type are properties (complex ones are child resources).
  std::vector<std::pair<nsCOMPtr<nsISchemaModelGroup>, PRUint32>> stack{{group, 0}};
  while (!stack.empty()) {
    // The stack is as deep as the groups are nested. A group that contains itself would make it
    // grow for ever, and the limit turns that into an error.
    NS_ENSURE_TRUE(stack.size() < size_t(kMaxDepth), NS_ERROR_FAILURE);
    // These names refer to the top entry itself. emplace_back and pop_back below invalidate them,
    // which is why both are followed at once by continue.
    auto& [current, next] = stack.back();
    PRUint32 count = 0;
    rv = current->GetParticleCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    if (next >= count) {
      stack.pop_back();
      continue;
    }
    nsCOMPtr<nsISchemaParticle> particle;
    // The position moves on before a nested group is pushed. When that group is finished and
    // popped, its parent resumes with the following particle instead of entering the same group
    // again.
    rv = current->GetParticle(next++, getter_AddRefs(particle));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(particle);
    if (nested) {
      stack.emplace_back(nested, 0);
      continue;
    }
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle);
    if (!element) continue;
    nsCOMPtr<nsISchemaType> type;
    rv = element->GetType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint16 kind = 0;
    rv = type->GetSchemaType(&kind);
    NS_ENSURE_SUCCESS(rv, rv);
    if (kind != nsISchemaType::SCHEMA_TYPE_SIMPLE) continue;
    aResult.push_back(element);
  }
  return NS_OK;
}

// Table "_Note" and property "Tag" give "_Note_Tag". The insert, select and delete statements put
// the same name together themselves, so a change here must be made there as well.
nsCString ovSqlGenerator::SideTableName(const nsACString& aTable, const nsACString& aProperty) {
  nsCString side(aTable);
  side.Append('_');
  side.Append(aProperty);
  return side;
}

// Lists the names of the tables an element would have: its main table first, then one for each
// multi-valued property. The main name comes from the element's name, not from the name of its
// type. An unusable name adds nothing and still succeeds, while an element whose type is not
// complex is an error.
nsresult ovSqlGenerator::ElementTables(ovIXmlSchemaUtils* aUtils, nsISchemaElement* aElement,
                                       std::vector<nsCString>& aTables) {
  NS_ENSURE_ARG(aUtils);
  NS_ENSURE_ARG(aElement);
  nsAutoString wide;
  nsresult rv = aElement->GetName(wide);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString table("_");
  table.Append(Utf8(wide));
  if (!ovSqlIsIdentifier(table)) return NS_OK;
  nsCOMPtr<nsISchemaType> type;
  rv = aElement->GetType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  aTables.push_back(table);
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  rv = ElementsOf(complex, elements);
  NS_ENSURE_SUCCESS(rv, rv);
  // As CollectColumns sorts them: what it skips makes no table.
  for (auto& element : elements) {
    rv = element->GetName(wide);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString name = Utf8(wide);
    if (name.EqualsLiteral("Id") || !ovSqlIsIdentifier(name)) continue;
    PRUint32 maxOccurs = 1;
    rv = ElementVariantAndMax(aUtils, element, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    if (maxOccurs >= 2) aTables.push_back(SideTableName(table, name));
  }
  return NS_OK;
}

nsresult ovSqlGenerator::CollectColumns(nsISchemaComplexType* aType, bool aPlain, bool aRoot,
                                        std::vector<Column>& aColumns, std::vector<MultiValued>& aMulti) {
  // Id must stay the first entry: AppendMainTable makes column 0 the primary key, and the index
  // loops start at 1 because of it.
  aColumns.push_back({nsCString("Id"), nsCString("text"), nsCString("unique")});
  // The root table alone says whose child a row is and which type the resource really has. A
  // described type gets no ParentId here; it has that column only if its own elements declare one.
  if (aPlain && aRoot) aColumns.push_back({nsCString("ParentId"), nsCString("text"), nsCString("true")});
  if (aRoot) aColumns.push_back({nsCString("ResourceType"), nsCString("text"), nsCString("true")});
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  nsresult rv = ElementsOf(aType, elements);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& element : elements) {
    nsAutoString wide;
    rv = element->GetName(wide);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString name = Utf8(wide);
    if (name.EqualsLiteral("Id")) continue;
    if (!ovSqlIsIdentifier(name)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Property name \"%s\" is no SQL identifier, skipped", name.get());
      continue;
    }
    PRUint16 variant = 0;
    PRUint32 maxOccurs = 1;
    rv = ElementVariantAndMax(mSchemaUtils, element, &variant, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    // A multi-valued property leaves no trace in the main table. The element is kept, because its
    // variant is needed for the type of the side table's Value column.
    if (maxOccurs >= 2) {
      aMulti.push_back({name, element});
      continue;
    }
    nsCString sqlType;
    // A variant without an SQL type stops the collection, unlike the unusable name above, which is
    // logged and passed over.
    rv = ovSqlTypeName(variant, sqlType);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString index;
    // The schema can ask for an index with an "index" annotation on the element. Without one the
    // value stays empty, and ovDatabaseIsIndexed then decides by the column's name alone.
    nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(element);
    if (annotations && NS_FAILED(annotations->GetAnnotationText(nsCString(OV_SCHEMA_EXTENSIONS_NS),
                                                                 nsCString("index"), index)))
      index.Truncate();
    aColumns.push_back({name, sqlType, index});
  }
  return NS_OK;
}

// Appends one CREATE INDEX statement. With a table info, an index the file already has is left
// alone; without one the table is new and the statement is always written. For _Note, Code and
// "unique" the text is "CREATE UNIQUE INDEX _Note_Code_Uniq ON _Note (Code);".
nsresult ovSqlGenerator::CreateIndex(const nsACString& aTable, const nsACString& aColumn,
                                     const nsACString& aIndexValue, ovIDatabaseTableInfo* aTableInfo,
                                     nsACString& aSql) {
  const nsCString name = ovDatabaseIndexName(aTable, aColumn, aIndexValue);
  if (aTableInfo) {
    nsCOMPtr<ovIDatabaseIndexInfo> held;
    if (NS_SUCCEEDED(aTableInfo->GetIndex(name, getter_AddRefs(held))) && held) return NS_OK;
  }
  aSql.AppendLiteral("CREATE ");
  if (ovDatabaseIsUnique(aColumn, aIndexValue)) aSql.AppendLiteral("UNIQUE ");
  aSql.AppendLiteral("INDEX ");
  aSql.Append(name);
  aSql.AppendLiteral(" ON ");
  aSql.Append(aTable);
  aSql.AppendLiteral(" (");
  aSql.Append(aColumn);
  aSql.AppendLiteral(");");
  if (aTableInfo) {
    nsCOMPtr<ovIDatabaseIndexInfo> index = new ovDatabaseIndexInfo(name);
    NS_ENSURE_TRUE_LOGGED(index, "indexInfo", NS_ERROR_OUT_OF_MEMORY);
    // Without the mark, the search for superfluous indexes in UpdateTable would find the new entry
    // unused and drop the index again in the same text.
    index->SetUsed(PR_TRUE);
    nsresult rv = aTableInfo->AddIndex(index);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Rows are looked up both by owner and by value, hence the two indexes. Neither is unique, as one
// resource has many values and one value may belong to many resources. The column order matters,
// because the inserts name no columns and bind the resource's id first and the value second.
nsresult ovSqlGenerator::AppendSideTable(const nsACString& aSide, nsISchemaElement* aElement, nsACString& aSql) {
  PRUint16 variant = 0;
  nsresult rv = ElementVariantAndMax(mSchemaUtils, aElement, &variant, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sqlType;
  rv = ovSqlTypeName(variant, sqlType);
  NS_ENSURE_SUCCESS(rv, rv);
  aSql.AppendLiteral("CREATE TABLE ");
  aSql.Append(aSide);
  aSql.AppendLiteral(" (ResourceId text, Value ");
  aSql.Append(sqlType);
  aSql.AppendLiteral(");");
  rv = CreateIndex(aSide, nsCString("ResourceId"), nsCString("true"), nullptr, aSql);
  NS_ENSURE_SUCCESS(rv, rv);
  return CreateIndex(aSide, nsCString("Value"), nsCString("true"), nullptr, aSql);
}

// Writes the table and then its indexes, since an index needs its table. The first column must be
// Id. The result looks like "CREATE TABLE _Note(Id text PRIMARY KEY, Title TEXT);" followed by the
// CREATE INDEX statements.
nsresult ovSqlGenerator::AppendMainTable(const nsACString& aTable, const std::vector<Column>& aColumns,
                                         nsACString& aSql) {
  aSql.AppendLiteral("CREATE TABLE ");
  aSql.Append(aTable);
  aSql.Append('(');
  for (size_t i = 0; i < aColumns.size(); ++i) {
    if (i) aSql.AppendLiteral(", ");
    aSql.Append(aColumns[i].name);
    aSql.Append(' ');
    aSql.Append(aColumns[i].type);
    if (i == 0) aSql.AppendLiteral(" PRIMARY KEY");
  }
  aSql.AppendLiteral(");");
  // Column 0 is left out because SQLite keeps an index of its own for the primary key.
  for (size_t i = 1; i < aColumns.size(); ++i) {
    if (!ovDatabaseIsIndexed(aColumns[i].name, aColumns[i].index)) continue;
    nsresult rv = CreateIndex(aTable, aColumns[i].name, aColumns[i].index, nullptr, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Appends to aSql, so the text for many types can be collected in one string. A table name that is
// no identifier is logged and adds nothing, and the NS_OK lets the caller go on with its other
// types.
nsresult ovSqlGenerator::CreateTable(const nsACString& aTable, nsISchemaComplexType* aType, nsACString& aSql) {
  NS_ENSURE_ARG(aType);
  if (!ovSqlIsIdentifier(aTable)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Table name \"%s\" is no SQL identifier, skipped",
                 nsCString(aTable).get());
    return NS_OK;
  }
  std::vector<Column> columns;
  std::vector<MultiValued> multi;
  nsresult rv = CollectColumns(aType, IsPlainType(aType), IsRoot(aType), columns, multi);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& m : multi) {
    const nsCString side = SideTableName(aTable, m.name);
    rv = AppendSideTable(side, m.element, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return AppendMainTable(aTable, columns, aSql);
}

// Compares the table in the file with what the schema wants and appends the statements that close
// the gap. Equal columns need at most some index changes; any difference in the columns leads to
// RebuildTable. The table info is changed along with the text, so it describes the file as it will
// be once the text has run.
nsresult ovSqlGenerator::UpdateTable(const nsACString& aTable, ovIDatabaseTableInfo* aTableInfo,
                                     nsISchemaComplexType* aType, nsACString& aSql) {
  NS_ENSURE_ARG(aTableInfo);
  NS_ENSURE_ARG(aType);
  PRBool checked = PR_FALSE;
  nsresult rv = aTableInfo->GetChecked(&checked);
  NS_ENSURE_SUCCESS(rv, rv);
  // One comparison is enough for a reflected table. A second call would otherwise write statements
  // for changes that the first text already holds.
  if (checked) return NS_OK;
  if (!ovSqlIsIdentifier(aTable)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Table name \"%s\" is no SQL identifier, skipped",
                 nsCString(aTable).get());
    return NS_OK;
  }
  std::vector<Column> columns;
  std::vector<MultiValued> multi;
  rv = CollectColumns(aType, IsPlainType(aType), IsRoot(aType), columns, multi);
  NS_ENSURE_SUCCESS(rv, rv);

  // Columns compare by name (any case) and lower-cased declared type.
  bool same = true;
  // Maps each column to the index value it ends up with. It is complete only when the loop below
  // runs to its end, and it is read only in that case, since both breaks clear same.
  std::map<std::string, nsCString> noted;
  for (auto& column : columns) {
    nsCOMPtr<ovIDatabaseColumnInfo> held;
    if (NS_FAILED(aTableInfo->GetColumn(column.name, getter_AddRefs(held))) || !held) {
      same = false;
      break;
    }
    nsCString heldType, wantedType(column.type);
    held->GetType(heldType);
    heldType.ToLowerCase();
    wantedType.ToLowerCase();
    if (!heldType.Equals(wantedType)) {
      same = false;
      break;
    }
    nsCString value(column.index);
    // Writes out what an empty annotation implies: "unique" for Id, "true" for OwnerId, ParentId
    // and ResourceType. The index pass can then treat these columns like the annotated ones.
    if (value.IsEmpty()) {
      if (ovDatabaseIsUnique(column.name, value))
        value.AssignLiteral("unique");
      else if (ovDatabaseIsIndexed(column.name, value))
        value.AssignLiteral("true");
    }
    if (!value.IsEmpty()) noted[Std(column.name)] = value;
  }
  PRUint32 heldCount = 0;
  rv = aTableInfo->GetColumnCount(&heldCount);
  NS_ENSURE_SUCCESS(rv, rv);

  // The loop above notices missing and changed columns, but not extra ones. If four columns are
  // wanted and the file has five, all four are found, and only the count shows that a rebuild is
  // needed.
  if (same && heldCount == columns.size()) {
    for (size_t i = 1; i < columns.size(); ++i) {
      auto found = noted.find(Std(columns[i].name));
      if (found == noted.end() || !ovDatabaseIsIndexed(columns[i].name, found->second)) continue;
      const nsCString name = ovDatabaseIndexName(aTable, columns[i].name, found->second);
      nsCOMPtr<ovIDatabaseIndexInfo> index;
      // An index counts by its name, which also says whether it is unique. An index that should
      // now be unique is therefore not found under the new name, is created here, and loses its
      // old form in the pass below.
      if (NS_SUCCEEDED(aTableInfo->GetIndex(name, getter_AddRefs(index))) && index) {
        index->SetUsed(PR_TRUE);
      } else {
        rv = CreateIndex(aTable, columns[i].name, found->second, aTableInfo, aSql);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
    nsCOMPtr<nsISimpleEnumerator> indexes;
    rv = aTableInfo->GetIndexEnumerator(getter_AddRefs(indexes));
    NS_ENSURE_SUCCESS(rv, rv);
    // Names are gathered first and dropped afterwards, so RemoveIndex does not change the
    // collection while it is being enumerated.
    std::vector<nsCString> superfluous;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(indexes->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = indexes->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIDatabaseIndexInfo> index = do_QueryInterface(next);
      NS_ENSURE_TRUE(index, NS_ERROR_UNEXPECTED);
      PRBool used = PR_FALSE;
      index->GetUsed(&used);
      if (used) continue;
      nsCString name;
      index->GetName(name);
      superfluous.push_back(name);
    }
    for (auto& name : superfluous) {
      // Names reflected from the file go into the text only when plain.
      if (!ovSqlIsIdentifier(name)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Index name \"%s\" is no SQL identifier, kept", name.get());
        continue;
      }
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Superfluous index: %s", name.get());
      aSql.AppendLiteral("DROP INDEX ");
      aSql.Append(name);
      aSql.Append(';');
      aTableInfo->RemoveIndex(name);
    }
  } else {
    // The multi-valued properties go along because a rebuild also drops the indexes of their side
    // tables.
    rv = RebuildTable(aTable, aTableInfo, columns, multi, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // A side table the file lacks is created; one it has gets the indexes it is missing. After a
  // rebuild both index entries are gone from sideInfo, so CreateIndex writes them again here. This
  // loop must therefore come after RebuildTable.
  for (auto& m : multi) {
    const nsCString side = SideTableName(aTable, m.name);
    nsCOMPtr<ovIDatabaseTableInfo> sideInfo;
    if (!mDatabaseInfo || NS_FAILED(mDatabaseInfo->GetTable(side, getter_AddRefs(sideInfo))) || !sideInfo) {
      rv = AppendSideTable(side, m.element, aSql);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    rv = CreateIndex(side, nsCString("ResourceId"), nsCString("true"), sideInfo, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateIndex(side, nsCString("Value"), nsCString("true"), sideInfo, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Set as the last step, so a call that failed on the way is compared afresh next time.
  return aTableInfo->SetChecked(PR_TRUE);
}

// Changes the columns by moving the old table aside, creating the wanted one under the old name
// and copying the rows over. For _Note the text begins with "ALTER TABLE _Note RENAME TO
// OVTMP_Note;". It is built in a local string, because the drops have to go in front of what aSql
// already holds.
nsresult ovSqlGenerator::RebuildTable(const nsACString& aTable, ovIDatabaseTableInfo* aTableInfo,
                                      const std::vector<Column>& aColumns, const std::vector<MultiValued>& aMulti,
                                      nsACString& aSql) {
  nsCString moved("OVTMP");
  moved.Append(aTable);
  nsCString text;
  text.AppendLiteral("ALTER TABLE ");
  text.Append(aTable);
  text.AppendLiteral(" RENAME TO ");
  text.Append(moved);
  text.Append(';');
  nsresult rv = AppendMainTable(aTable, aColumns, text);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString drops;
  // Writes a DROP INDEX only for an index known to be in the file, as dropping an unknown one
  // would fail. Taking the entry out of the table info lets a later CreateIndex write it again.
  auto dropIndex = [&drops](ovIDatabaseTableInfo* aInfo, const nsCString& aName) {
    nsCOMPtr<ovIDatabaseIndexInfo> held;
    if (NS_SUCCEEDED(aInfo->GetIndex(aName, getter_AddRefs(held))) && held) {
      drops.AppendLiteral("DROP INDEX ");
      drops.Append(aName);
      drops.Append(';');
      aInfo->RemoveIndex(aName);
    }
  };
  text.AppendLiteral("INSERT INTO ");
  text.Append(aTable);
  text.AppendLiteral(" SELECT ");
  // The insert names no target columns, so the select must follow the order in which
  // AppendMainTable wrote them; both read aColumns. If Size is new, the copy reads "INSERT INTO
  // _Note SELECT Id, Title, null FROM OVTMP_Note;". Old columns that are no longer wanted are
  // simply not selected.
  for (size_t i = 0; i < aColumns.size(); ++i) {
    if (i) text.AppendLiteral(", ");
    nsCOMPtr<ovIDatabaseColumnInfo> held;
    const bool present = NS_SUCCEEDED(aTableInfo->GetColumn(aColumns[i].name, getter_AddRefs(held))) && held;
    if (present) {
      text.Append(aColumns[i].name);
      if (ovDatabaseIsIndexed(aColumns[i].name, aColumns[i].index))
        dropIndex(aTableInfo, ovDatabaseIndexName(aTable, aColumns[i].name, aColumns[i].index));
    } else {
      text.AppendLiteral("null");
    }
  }
  text.AppendLiteral(" FROM ");
  text.Append(moved);
  text.Append(';');
  for (auto& m : aMulti) {
    nsCString side(aTable);
    side.Append('_');
    side.Append(m.name);
    nsCOMPtr<ovIDatabaseTableInfo> sideInfo;
    if (mDatabaseInfo && NS_SUCCEEDED(mDatabaseInfo->GetTable(side, getter_AddRefs(sideInfo))) && sideInfo) {
      dropIndex(sideInfo, ovDatabaseIndexName(side, nsCString("ResourceId"), nsCString("true")));
      dropIndex(sideInfo, ovDatabaseIndexName(side, nsCString("Value"), nsCString("true")));
    }
  }
  // SQLite keeps index names with a renamed table: the drops go before
  // everything collected so far.
  nsCString whole(drops);
  // Statements collected earlier keep their order and run after the drops but before the rebuild.
  whole.Append(aSql);
  whole.Append(text);
  aSql.Assign(whole);
  return NS_OK;
}

// ---- rows ----

nsresult ovSqlGenerator::BindValue(nsISchemaElement* aElement, const nsACString& aValue, ovSqlParameters& aParams) {
  // Without an element the value is an id and is bound as text. Numbers are bound as text too: the
  // affinity of an INTEGER or REAL column makes SQLite store "42" as the number 42 and convert the
  // parameter alike in comparisons.
  PRUint16 variant = kVariantText;
  if (aElement) {
    nsresult rv = mSchemaUtils->GetElementInfo(aElement, &variant, nullptr, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovSqlParameter parameter;
  parameter.kind = variant == kVariantBinary ? ovSqlParameter::BLOB : ovSqlParameter::TEXT;
  parameter.value.Assign(aValue);
  aParams.push_back(std::move(parameter));
  return NS_OK;
}

// Starts the walk with an empty lineage, which InsertTree fills with the ancestors of the resource
// it is working on.
nsresult ovSqlGenerator::InsertResource(ovIResource* aResource, const nsACString& aParentId, nsACString& aSql,
                                        ovSqlParameters& aParams) {
  Lineage lineage;
  return InsertTree(aResource, aParentId, aSql, aParams, lineage);
}

// Appends the rows of a resource, then those of its metadata, then those of its children, depth
// first. Metadata and children receive this resource's id as their parent id, and that is how they
// are found again. Text and parameters grow together, so after a failure both hold an unfinished
// tree and must be thrown away.
nsresult ovSqlGenerator::InsertTree(ovIResource* aResource, const nsACString& aParentId, nsACString& aSql,
                                    ovSqlParameters& aParams, Lineage& aLineage) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
  // A resource among its own descendants (a child list that holds an
  // ancestor) has no finite set of rows.
  NS_ENSURE_TRUE_LOGGED(std::find(aLineage.begin(), aLineage.end(), aResource) == aLineage.end(),
                        "resource is not its own descendant", NS_ERROR_ILLEGAL_VALUE);
  aLineage.push_back(aResource);
  // Takes the resource off the lineage on every way out, the early error returns included. The
  // lineage thus holds ancestors only, and the same resource may appear in two separate branches
  // without being refused.
  struct Leave {
    Lineage& lineage;
    ~Leave() { lineage.pop_back(); }
  } leave{aLineage};
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  const InsertPlan* plan = nullptr;
  rv = GetInsertPlan(type, &plan);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovDatabaseRowValues table;
  rv = gDataSource->GetValueTable(aResource, table);
  NS_ENSURE_SUCCESS(rv, rv);
  // Looked up by name in place, without copying the table: sorted by key,
  // the last of equal keys counts.
  std::vector<const std::pair<nsCString, nsCString>*> sorted;
  sorted.reserve(table.size());
  for (const auto& entry : table) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* aLeft, const auto* aRight) { return aLeft->first.View() < aRight->first.View(); });
  auto lookup = [&sorted](std::string_view aName) -> const nsCString* {
    // upper_bound gives the first entry past aName, so the one before it is the last entry with
    // that key, if there is one. With Title=a followed by Title=b the result is b. When it lands
    // on the very beginning, no key is as small as aName and there is nothing to step back to.
    auto after = std::upper_bound(sorted.begin(), sorted.end(), aName,
                                  [](std::string_view aKey, const auto* aEntry) { return aKey < aEntry->first.View(); });
    if (after == sorted.begin() || (*(after - 1))->first.View() != aName) return nullptr;
    return &(*(after - 1))->second;
  };
  auto bind = [&aParams](ovSqlParameter::Kind aKind, const nsACString& aValue) {
    ovSqlParameter parameter;
    parameter.kind = aKind;
    parameter.value.Assign(aValue);
    aParams.push_back(std::move(parameter));
  };
  const nsCString empty;
  // Levels come root first, as PlanLevels stored them. Each one adds its statement and then
  // exactly one parameter for each of its values, in the order of the marks.
  for (const InsertPlan::Level& level : plan->levels) {
    aSql.Append(level.text);
    for (const InsertPlan::Value& value : level.values) {
      switch (value.source) {
        // The resource's own type is stored, not the type of the level being written. The root row
        // can then tell which type to read the resource as.
        case InsertPlan::TYPE_NAME:
          bind(value.kind, plan->typeName);
          break;
        case InsertPlan::ID:
          // The object's own id, whatever the cache holds under "Id".
          bind(value.kind, id);
          break;
        case InsertPlan::PARENT_ID:
          bind(value.kind, aParentId);
          break;
        case InsertPlan::PARENT_OR_VALUE:
          // A child's row names the parent it is stored under: its
          // children are found by that column.
          if (!aParentId.IsEmpty()) {
            bind(ovSqlParameter::TEXT, aParentId);
            break;
          }
          [[fallthrough]];
        case InsertPlan::VALUE: {
          // A property without an entry is bound as empty text instead of being left out, as the
          // prepared statement has a mark for it in any case.
          const nsCString* found = lookup(value.name);
          bind(value.kind, found ? *found : empty);
          break;
        }
      }
    }
    for (const InsertPlan::Side& side : level.sides) {
      // The values of a multi-valued property sit in the table under numbered keys: Tag^0, Tag^1
      // and so on. Each one adds its own INSERT. Counting stops at the first missing number, so
      // with Tag^0 and Tag^2 only the first would be written; the numbers must have no gaps.
      std::string key = side.name + "^";
      const size_t stem = key.size();
      for (int n = 0;; ++n) {
        // Cuts the key back to "Tag^" before the next number is appended, so one string serves the
        // whole loop.
        key.resize(stem);
        key.append(std::to_string(n));
        const nsCString* found = lookup(key);
        if (!found) break;
        aSql.Append(side.text);
        bind(ovSqlParameter::TEXT, id);
        bind(side.kind, *found);
      }
    }
  }

  nsCOMPtr<ovIResource> metadata;
  // Failing to get the metadata counts the same as having none, and the resource is stored without
  // it.
  if (NS_SUCCEEDED(aResource->GetMetadata(getter_AddRefs(metadata))) && metadata) {
    rv = InsertTree(metadata, id, aSql, aParams, aLineage);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<ovIResource*> children;
  rv = gDataSource->GetChildObjects(aResource, children);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult result = NS_OK;
  // The child pointers arrive with references that this loop must release. After a failed
  // InsertTree it keeps running for that purpose alone, and the first error is what it returns.
  for (ovIResource* child : children) {
    if (NS_SUCCEEDED(result)) {
      if (!child) {
        NS_ENSURE_TRUE_LOGGED(child, "child", NS_ERROR_UNEXPECTED);
      }
      result = InsertTree(child, id, aSql, aParams, aLineage);
    }
    NS_IF_RELEASE(child);
  }
  return result;
}

// The work that depends only on the type is done once and kept: the statement text of each level
// and the source of each parameter. InsertTree then merely fills in values. Plans are keyed by the
// type object itself, and the pointer handed out is borrowed from the cache.
nsresult ovSqlGenerator::GetInsertPlan(nsISchemaComplexType* aType, const InsertPlan** aResult) {
  NS_ENSURE_ARG(aType);
  {
    ovMutexLock lock(mMapLock);
    auto found = mInsertPlans.find(aType);
    if (found != mInsertPlans.end()) {
      *aResult = found->second.get();
      return NS_OK;
    }
  }
  // Built outside the lock (the description manager is asked); a plan
  // built twice by two threads is the same plan.
  auto plan = std::make_unique<InsertPlan>();
  plan->type = aType;
  nsresult rv = TypeName(aType, plan->typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = PlanLevels(aType, IsPlainType(aType), *plan, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mMapLock);
  // If another thread has stored its plan in the meantime, that one stays and this one is
  // discarded. Replacing it would free a plan that an InsertTree may still be reading.
  auto& slot = mInsertPlans[aType];
  if (!slot) slot = std::move(plan);
  *aResult = slot.get();
  return NS_OK;
}

// Recurses to the base first, so the row of the root level is planned and later inserted before
// those of the derived levels. aPlain is the answer for the resource's own type and is handed down
// unchanged, although only the root level uses it.
nsresult ovSqlGenerator::PlanLevels(nsISchemaComplexType* aLevel, bool aPlain, InsertPlan& aPlan, int aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsresult rv;
  nsCOMPtr<nsISchemaComplexType> base = BaseOf(aLevel);
  if (base) {
    rv = PlanLevels(base, aPlain, aPlan, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString level;
  rv = TypeName(aLevel, level);
  NS_ENSURE_SUCCESS(rv, rv);
  // The table was never created for such a name, so no row is planned for the level. Levels
  // already planned below it stay in the plan.
  if (!ovSqlIsTypeName(level)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Table name \"%s\" is no SQL identifier, skipped", level.get());
    return NS_OK;
  }
  InsertPlan::Level planned;
  nsCString columns, marks;
  // The root row carries the type name, and for a plain type also Id and ParentId. For a described
  // type neither is added here; they enter through the element loop when the level declares them.
  // Every derived row starts with the Id that ties it to the root row.
  if (!base) {
    columns.AppendLiteral("ResourceType");
    marks.Append('?');
    planned.values.push_back({InsertPlan::TYPE_NAME, std::string(), ovSqlParameter::TEXT});
    if (aPlain) {
      columns.AppendLiteral(", Id, ParentId");
      marks.AppendLiteral(", ?, ?");
      planned.values.push_back({InsertPlan::ID, std::string(), ovSqlParameter::TEXT});
      planned.values.push_back({InsertPlan::PARENT_ID, std::string(), ovSqlParameter::TEXT});
    }
  } else {
    columns.AppendLiteral("Id");
    marks.Append('?');
    planned.values.push_back({InsertPlan::ID, std::string(), ovSqlParameter::TEXT});
  }
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  rv = ElementsOf(aLevel, elements);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& element : elements) {
    nsAutoString wide;
    rv = element->GetName(wide);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString name = Utf8(wide);
    if (!ovSqlIsIdentifier(name)) continue;  // no column was made for it
    PRUint32 maxOccurs = 1;
    PRUint16 variant = kVariantText;
    rv = mSchemaUtils->GetElementInfo(element, &variant, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    const ovSqlParameter::Kind kind = variant == kVariantBinary ? ovSqlParameter::BLOB : ovSqlParameter::TEXT;
    // Side tables take their two values by position, the resource's id and then the value, as
    // AppendSideTable declared them. The text is kept apart from the level's statement because it
    // is repeated for each value.
    if (maxOccurs >= 2) {
      InsertPlan::Side side{Std(name), nsCString(), kind};
      side.text.AppendLiteral("INSERT INTO _");
      side.text.Append(level);
      side.text.Append('_');
      side.text.Append(name);
      side.text.AppendLiteral(" VALUES(?, ?);");
      planned.sides.push_back(std::move(side));
      continue;
    }
    // columns, marks and planned.values must grow by one entry together. Otherwise the parameters
    // bound by InsertTree would shift against their columns.
    columns.AppendLiteral(", ");
    columns.Append(name);
    marks.AppendLiteral(", ?");
    // Id comes from the object itself. ParentId prefers the parent the resource is being stored
    // under and falls back to the stored value when no parent is given. All other columns take
    // their value from the value table.
    if (name.EqualsLiteral("Id"))
      planned.values.push_back({InsertPlan::ID, std::string(), ovSqlParameter::TEXT});
    else if (name.EqualsLiteral("ParentId"))
      planned.values.push_back({InsertPlan::PARENT_OR_VALUE, Std(name), kind});
    else
      planned.values.push_back({InsertPlan::VALUE, Std(name), kind});
  }
  // For level Note with property Title the text is "INSERT INTO _Note (Id, Title) VALUES (?, ?);".
  // Naming the columns makes the statement independent of their order in the table.
  planned.text.AppendLiteral("INSERT INTO _");
  planned.text.Append(level);
  planned.text.AppendLiteral(" (");
  planned.text.Append(columns);
  planned.text.AppendLiteral(") VALUES (");
  planned.text.Append(marks);
  planned.text.AppendLiteral(");");
  aPlan.levels.push_back(std::move(planned));
  return NS_OK;
}

nsresult ovSqlGenerator::DeleteResource(ovIResource* aResource, nsACString& aSql, ovSqlParameters& aParams) {
  Lineage lineage;
  return DeleteTree(aResource, aSql, aParams, lineage);
}

// Follows the same path as InsertTree, the resource, its metadata and then its children, so that
// it reaches the rows that one wrote. The tree is taken from the data source as it stands at the
// time of the call.
nsresult ovSqlGenerator::DeleteTree(ovIResource* aResource, nsACString& aSql, ovSqlParameters& aParams,
                                    Lineage& aLineage) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(std::find(aLineage.begin(), aLineage.end(), aResource) == aLineage.end(),
                        "resource is not its own descendant", NS_ERROR_ILLEGAL_VALUE);
  aLineage.push_back(aResource);
  struct Leave {
    Lineage& lineage;
    ~Leave() { lineage.pop_back(); }
  } leave{aLineage};
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = DeleteRows(type, id, aSql, aParams, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  if (NS_SUCCEEDED(aResource->GetMetadata(getter_AddRefs(metadata))) && metadata) {
    rv = DeleteTree(metadata, aSql, aParams, aLineage);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<ovIResource*> children;
  rv = gDataSource->GetChildObjects(aResource, children);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult result = NS_OK;
  // As in InsertTree, the loop continues after a failed child in order to release the references
  // of the others.
  for (ovIResource* child : children) {
    if (NS_SUCCEEDED(result)) {
      if (!child) {
        NS_ENSURE_TRUE_LOGGED(child, "child", NS_ERROR_UNEXPECTED);
      }
      result = DeleteTree(child, aSql, aParams, aLineage);
    }
    NS_IF_RELEASE(child);
  }
  return result;
}

// Appends one DELETE for the main table of each level, base first, and one for each side table.
// For Note, derived from Resource and with a multi-valued Tag, these are _Resource and _Note by Id
// and _Note_Tag by ResourceId. Every statement has its own mark, so the id is bound three times.
nsresult ovSqlGenerator::DeleteRows(nsISchemaComplexType* aLevel, const nsACString& aId, nsACString& aSql,
                                    ovSqlParameters& aParams, int aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsresult rv;
  nsCOMPtr<nsISchemaComplexType> base = BaseOf(aLevel);
  if (base) {
    rv = DeleteRows(base, aId, aSql, aParams, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString level;
  rv = TypeName(aLevel, level);
  NS_ENSURE_SUCCESS(rv, rv);
  // CreateTable made no table for such a name, and a DELETE on it would fail.
  if (!ovSqlIsTypeName(level)) return NS_OK;
  aSql.AppendLiteral("DELETE FROM _");
  aSql.Append(level);
  aSql.AppendLiteral(" WHERE Id=?;");
  rv = BindValue(nullptr, aId, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  rv = ElementsOf(aLevel, elements);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& element : elements) {
    nsAutoString wide;
    element->GetName(wide);
    const nsCString name = Utf8(wide);
    // CollectColumns skipped this name as well, so it has no side table to clear.
    if (!ovSqlIsIdentifier(name)) continue;
    PRUint32 maxOccurs = 1;
    rv = mSchemaUtils->GetElementInfo(element, nullptr, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    if (maxOccurs < 2) continue;
    aSql.AppendLiteral("DELETE FROM _");
    aSql.Append(level);
    aSql.Append('_');
    aSql.Append(name);
    aSql.AppendLiteral(" WHERE ResourceId=?;");
    rv = BindValue(nullptr, aId, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Sets one single-valued property. aTypeName must be the level that declares the column, since
// other levels' tables do not have it. The value is bound before the id because its mark comes
// first. Without an element the value is bound as text.
nsresult ovSqlGenerator::UpdateValue(const nsACString& aTypeName, const nsACString& aId,
                                     nsISchemaElement* aElement, const nsACString& aColumn,
                                     const nsACString& aValue, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE(ovSqlIsTypeName(aTypeName) && ovSqlIsIdentifier(aColumn), NS_ERROR_INVALID_ARG);
  aSql.AppendLiteral("UPDATE _");
  aSql.Append(aTypeName);
  aSql.AppendLiteral(" SET ");
  aSql.Append(aColumn);
  aSql.AppendLiteral("=? WHERE Id=?;");
  nsresult rv = BindValue(aElement, aValue, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return BindValue(nullptr, aId, aParams);
}

// Adds one row for a value of a multi-valued property and does not look for an equal one already
// present. The element is required here, as it supplies both the table's name and the way the
// value is bound.
nsresult ovSqlGenerator::InsertValue(const nsACString& aTypeName, const nsACString& aId,
                                     nsISchemaElement* aElement, const nsACString& aValue, nsACString& aSql,
                                     ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aElement);
  nsAutoString wide;
  nsresult rv = aElement->GetName(wide);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString name = Utf8(wide);
  NS_ENSURE_TRUE(ovSqlIsTypeName(aTypeName) && ovSqlIsIdentifier(name), NS_ERROR_INVALID_ARG);
  aSql.AppendLiteral("INSERT INTO _");
  aSql.Append(aTypeName);
  aSql.Append('_');
  aSql.Append(name);
  aSql.AppendLiteral(" VALUES(?, ?);");
  rv = BindValue(nullptr, aId, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return BindValue(aElement, aValue, aParams);
}

// Removes all rows in which the resource has this value, so duplicates go together. The property's
// name is passed separately, which lets aElement be null; the value is then bound as text.
nsresult ovSqlGenerator::DeleteValue(const nsACString& aTypeName, const nsACString& aId,
                                     nsISchemaElement* aElement, const nsACString& aElementName,
                                     const nsACString& aValue, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE(ovSqlIsTypeName(aTypeName) && ovSqlIsIdentifier(aElementName), NS_ERROR_INVALID_ARG);
  aSql.AppendLiteral("DELETE FROM _");
  aSql.Append(aTypeName);
  aSql.Append('_');
  aSql.Append(aElementName);
  aSql.AppendLiteral(" WHERE ResourceId=? AND Value=?;");
  nsresult rv = BindValue(nullptr, aId, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return BindValue(aElement, aValue, aParams);
}

// Finds or builds the map for one type. The map is filled outside the lock, since filling it calls
// into the schema objects. Base types are not mapped here; BaseMap asks for them when they are
// needed. The result is borrowed and must not be deleted by the caller.
nsresult ovSqlGenerator::GetPropertyMap(nsISchemaComplexType* aType, ovSqlPropertyMap** aResult) {
  NS_ENSURE_ARG(aType);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString key;
  nsresult rv = QualifiedName(aType, key);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mMapLock);
    auto found = mMaps.find(Std(key));
    if (found != mMaps.end()) {
      *aResult = found->second.get();
      return NS_OK;
    }
  }
  auto map = std::make_unique<ovSqlPropertyMap>(this, aType);
  rv = map->Fill(mSchemaUtils);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mMapLock);
  // Two threads may build the same map; the first one stored stays, so a
  // pointer handed out is never freed while the generator lives.
  auto [entry, inserted] = mMaps.emplace(Std(key), std::move(map));
  *aResult = entry->second.get();
  return NS_OK;
}

// Reads the values of one multi-valued property. Unlike the insert, update and delete methods, it
// replaces aSql and empties aParams, so it cannot be used to add to a text under way.
nsresult ovSqlGenerator::SelectValues(const nsACString& aTypeName, const nsACString& aId,
                                      const nsACString& aProperty, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE(ovSqlIsTypeName(aTypeName) && ovSqlIsIdentifier(aProperty), NS_ERROR_INVALID_ARG);
  aSql.AssignLiteral("SELECT Value FROM _");
  aSql.Append(aTypeName);
  aSql.Append('_');
  aSql.Append(aProperty);
  aSql.AppendLiteral(" WHERE ResourceId=?;");
  aParams.clear();
  return BindValue(nullptr, aId, aParams);
}

// ---- reading: selects and the translation of queries ----

namespace {

// Names written into the reading statements come from grammars; anything
// that is no plain identifier ends the statement.
nsresult CheckedTableName(nsISchemaComplexType* aType, nsACString& aTable) {
  nsCString name;
  nsresult rv = ovSqlGenerator::TypeName(aType, name);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(ovSqlIsTypeName(name), "typeName", NS_ERROR_INVALID_ARG);
  aTable.Assign('_');
  aTable.Append(name);
  return NS_OK;
}

// Any failure to read the namespace counts as not being metadata.
bool InMetadataNamespace(nsISchemaComplexType* aType) {
  nsAutoString ns;
  return aType && NS_SUCCEEDED(aType->GetTargetNamespace(ns)) && Utf8(ns).EqualsLiteral(OV_RESOURCE_METADATA_NS);
}

// One schema type can be reached through different objects, so equal qualified names count as well
// as equal pointers. If a name cannot be read, the types count as different.
bool SameType(nsISchemaComplexType* aA, nsISchemaComplexType* aB) {
  if (aA == aB) return true;
  if (!aA || !aB) return false;
  nsCString a, b;
  return NS_SUCCEEDED(ovSqlGenerator::QualifiedName(aA, a)) && NS_SUCCEEDED(ovSqlGenerator::QualifiedName(aB, b)) &&
         a.Equals(b);
}

// A root level may stand alone only at the start of a statement's FROM.
bool AtFromStart(const nsACString& aFrom) {
  // " FROM " passes, while " FROM _Note" and an empty text do not. The trailing blank is part of
  // the test, so callers that open a FROM must end it with one.
  const nsCString from(aFrom);
  return from.Length() >= 5 && Std(from).compare(from.Length() - 5, 5, "FROM ") == 0;
}

}  // namespace

// Returns the type itself when it has no base. A null type, or a chain that has not ended after 64
// steps, gives null, which CheckedTableName then refuses.
nsCOMPtr<nsISchemaComplexType> ovSqlGenerator::RootOf(nsISchemaComplexType* aType) {
  nsCOMPtr<nsISchemaComplexType> current = aType;
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    nsCOMPtr<nsISchemaComplexType> base = BaseOf(current);
    if (!base) return current;
    current = base;
  }
  return nullptr;
}

// Adds a table to the FROM text and records it in aSet. A derived type always comes with its root
// table, tied by Id; levels between the two are left to AddSelectColumns. A root table needs a
// join to a table already present, or the empty start of the FROM. aLeft is a column of the new
// root table and aRight one of aJoinType's table.
nsresult ovSqlGenerator::AddTableToFrom(const nsACString& aTable, nsISchemaComplexType* aType,
                                        nsISchemaComplexType* aJoinType, const nsACString& aLeft,
                                        const nsACString& aRight, JoinedTables& aSet, bool aSwap, nsACString& aFrom,
                                        int aDepth) {
  NS_ENSURE_ARG(aType);
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  // Each table is joined at most once, so no aliases are needed. Conditions and clauses on the
  // same type therefore speak of the same joined row.
  if (aSet.count(Std(aTable))) return NS_OK;
  nsCOMPtr<nsISchemaComplexType> root = RootOf(aType);
  NS_ENSURE_TRUE(root, NS_ERROR_FAILURE);
  nsresult rv;
  if (!SameType(root, aType)) {
    nsCString rootTable;
    rv = CheckedTableName(root, rootTable);
    NS_ENSURE_SUCCESS(rv, rv);
    // The swapped form puts the type's own table in front, as in "_Note INNER JOIN _Resource ON
    // _Note.Id=_Resource.Id". It is only possible as the first entry of a FROM.
    if (aSwap) {
      NS_ENSURE_TRUE(AtFromStart(aFrom), NS_ERROR_INVALID_ARG);
      aFrom.Append(aTable);
      aFrom.AppendLiteral(" INNER JOIN ");
      aFrom.Append(rootTable);
      aSet.insert(Std(rootTable));
    } else {
      // If the root table is in the set already, this adds nothing, and just the derived table is
      // joined to it. Otherwise the root comes in first with the join the caller asked for.
      rv = AddTableToFrom(rootTable, root, aJoinType, aLeft, aRight, aSet, false, aFrom, aDepth + 1);
      NS_ENSURE_SUCCESS(rv, rv);
      aFrom.AppendLiteral(" INNER JOIN ");
      aFrom.Append(aTable);
    }
    aFrom.AppendLiteral(" ON ");
    aFrom.Append(aTable);
    aFrom.AppendLiteral(".Id=");
    aFrom.Append(rootTable);
    aFrom.AppendLiteral(".Id");
    aSet.insert(Std(aTable));
    return NS_OK;
  }
  nsCString joinTable;
  // Joining metadata to Resource by ParentId and Id reads "INNER JOIN _Resource_Metadata ON
  // _Resource_Metadata.ParentId=_Resource.Id". The recursive call makes sure the table on the
  // right is there first. It is made without a join of its own, so a missing root can only be
  // added at the start of the FROM.
  if (aJoinType) {
    NS_ENSURE_TRUE(ovSqlIsIdentifier(aLeft) && ovSqlIsIdentifier(aRight), NS_ERROR_INVALID_ARG);
    rv = CheckedTableName(aJoinType, joinTable);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = AddTableToFrom(joinTable, aJoinType, nullptr, EmptyCString(), EmptyCString(), aSet, false, aFrom,
                        aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
    aFrom.AppendLiteral(" INNER JOIN ");
  } else {
    // A second unjoined root would be a cross product: refuse it.
    NS_ENSURE_TRUE(AtFromStart(aFrom), NS_ERROR_INVALID_ARG);
  }
  aFrom.Append(aTable);
  if (aJoinType) {
    aFrom.AppendLiteral(" ON ");
    aFrom.Append(aTable);
    aFrom.Append('.');
    aFrom.Append(aLeft);
    aFrom.Append('=');
    aFrom.Append(joinTable);
    aFrom.Append('.');
    aFrom.Append(aRight);
  }
  aSet.insert(Std(aTable));
  return NS_OK;
}

// Writes the columns of a type from its root level down to its own, and joins the table of each
// level on the way. The list begins with ResourceType and Id, followed by the single-valued
// properties, base levels first. Code reading the rows by position depends on this order.
nsresult ovSqlGenerator::AddSelectColumns(nsISchemaComplexType* aType, nsISchemaComplexType* aJoinType,
                                          bool aWithResourceType, nsACString& aSelect, nsACString& aFrom,
                                          JoinedTables& aSet, int aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsCString table;
  nsresult rv = CheckedTableName(aType, table);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> base = BaseOf(aType);
  if (base) {
    rv = AddSelectColumns(base, aJoinType, aWithResourceType, aSelect, aFrom, aSet, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (aWithResourceType) {
    // ResourceType opens the list and therefore has no comma before it; everything appended later
    // brings its own. When it is left out, the list must already hold an entry, as it does when
    // metadata columns follow.
    aSelect.Append(table);
    aSelect.AppendLiteral(".ResourceType");
  }
  ovSqlPropertyMap* map = nullptr;
  rv = GetPropertyMap(aType, &map);
  NS_ENSURE_SUCCESS(rv, rv);
  // The id is taken once, from the root table. Metadata joined to a resource does not add its own
  // id.
  if (!base && !aJoinType) {
    aSelect.AppendLiteral(", ");
    aSelect.Append(table);
    aSelect.AppendLiteral(".Id");
  }
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  rv = ElementsOf(aType, elements);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& element : elements) {
    nsAutoString wide;
    rv = element->GetName(wide);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString name = Utf8(wide);
    // The tables never got a column for such a name either.
    if (name.EqualsLiteral("Id") || !ovSqlIsIdentifier(name)) continue;
    PRUint32 maxOccurs = 1;
    rv = ElementVariantAndMax(mSchemaUtils, element, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    // Multi-valued properties have no column here and would multiply the rows if joined;
    // SelectValues reads them separately.
    if (maxOccurs >= 2) continue;
    aSelect.AppendLiteral(", ");
    aSelect.Append(table);
    aSelect.Append('.');
    aSelect.Append(name);
  }
  // The two column names matter only when aJoinType is given. For the type's own levels the tables
  // hang together by Id.
  return AddTableToFrom(table, aType, aJoinType, nsCString("ParentId"), nsCString("Id"), aSet, false, aFrom);
}

// Appends the SELECT and FROM parts for a type and adds the tables they use to aSet, so later
// joins do not repeat them. The text ends after the FROM without a semicolon, ready for more joins
// or a WHERE. It depends on nothing but the type, which is why it can be cached.
nsresult ovSqlGenerator::AppendSelectList(nsISchemaComplexType* aType, nsACString& aSql, JoinedTables& aSet) {
  NS_ENSURE_ARG(aType);
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(aType);
  nsCString key;
  nsresult rv = QualifiedName(aType, key);
  NS_ENSURE_SUCCESS(rv, rv);
  // A description and a plain schema type of one name differ in metadata.
  key.Append(desc ? "#desc" : "#plain");
  {
    ovMutexLock lock(mMapLock);
    auto found = mSelectLists.find(Std(key));
    if (found != mSelectLists.end()) {
      aSql.Append(found->second.select);
      aSql.Append(found->second.from);
      aSet.insert(found->second.set.begin(), found->second.set.end());
      return NS_OK;
    }
  }
  SelectList list;
  list.select.AssignLiteral("SELECT DISTINCT ");
  list.from.AssignLiteral(" FROM ");
  nsCString table;
  rv = CheckedTableName(aType, table);
  NS_ENSURE_SUCCESS(rv, rv);
  // The type's own table goes first. The levels that AddSelectColumns visits afterwards find it
  // and the root in the set, so only the levels between them are still joined.
  rv = AddTableToFrom(table, aType, nullptr, EmptyCString(), EmptyCString(), list.set, true, list.from);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddSelectColumns(aType, nullptr, true, list.select, list.from, list.set);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> metadata;
  // A described type brings in its metadata columns through an inner join of the metadata's
  // ParentId to the Id in the type's table. A resource without a metadata row is therefore not
  // among the results.
  if (desc && NS_SUCCEEDED(desc->GetMetadataType(getter_AddRefs(metadata))) && metadata) {
    rv = AddSelectColumns(metadata, aType, false, list.select, list.from, list.set);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Copied out before the list is moved into the cache, since the move empties it. If another
  // thread has stored the same key by then, emplace keeps that entry.
  aSql.Append(list.select);
  aSql.Append(list.from);
  aSet.insert(list.set.begin(), list.set.end());
  ovMutexLock lock(mMapLock);
  mSelectLists.emplace(Std(key), std::move(list));
  return NS_OK;
}

// Selects one resource with all its single-valued columns. The id is compared in the root table
// and has to be qualified, because every joined level has an Id column.
nsresult ovSqlGenerator::SelectById(nsISchemaComplexType* aType, const nsACString& aId, nsACString& aSql,
                                    ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aType);
  JoinedTables set;
  nsresult rv = AppendSelectList(aType, aSql, set);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> root = RootOf(aType);
  nsCString rootTable;
  rv = CheckedTableName(root, rootTable);
  NS_ENSURE_SUCCESS(rv, rv);
  aSql.AppendLiteral(" WHERE ");
  aSql.Append(rootTable);
  aSql.AppendLiteral(".Id=?;");
  return BindValue(nullptr, aId, aParams);
}

// Selects resources of one type by parent, by id or by both; with both filters empty it selects
// all of that type. The metadata columns of a described type are not included. Text and parameters
// are collected locally, so a failure leaves the caller's untouched; on success aSql is replaced
// and the parameters are added.
nsresult ovSqlGenerator::SelectChildren(const nsACString& aIdFilter, const nsACString& aParentId,
                                        const nsACString& aElementName, nsISchemaComplexType* aChildType,
                                        nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE_LOGGED(aChildType, "complexType", NS_ERROR_INVALID_ARG);
  nsCString sql("SELECT DISTINCT ");
  nsCString from(" FROM ");
  nsCString table, rootTable;
  nsresult rv = CheckedTableName(aChildType, table);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CheckedTableName(RootOf(aChildType), rootTable);
  NS_ENSURE_SUCCESS(rv, rv);
  JoinedTables set;
  rv = AddTableToFrom(table, aChildType, nullptr, EmptyCString(), EmptyCString(), set, true, from);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddSelectColumns(aChildType, nullptr, true, sql, from, set);
  NS_ENSURE_SUCCESS(rv, rv);
  sql.Append(from);
  ovSqlParameters params;
  nsCString where;
  // ParentId is a column of the root level, so it is asked there even when the child type is a
  // derived one.
  if (!aParentId.IsEmpty()) {
    where.Append(rootTable);
    where.AppendLiteral(".ParentId=?");
    rv = BindValue(nullptr, aParentId, params);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!aIdFilter.IsEmpty()) {
    // The filter names the child's own table; any other name is refused.
    NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(aElementName), "elementName", NS_ERROR_INVALID_ARG);
    if (!where.IsEmpty()) where.AppendLiteral(" AND ");
    where.Append('_');
    where.Append(aElementName);
    where.AppendLiteral(".Id=?");
    rv = BindValue(nullptr, aIdFilter, params);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!where.IsEmpty()) {
    sql.AppendLiteral(" WHERE ");
    sql.Append(where);
  }
  sql.Append(';');
  aSql.Assign(sql);
  aParams.insert(aParams.end(), params.begin(), params.end());
  return NS_OK;
}

nsresult ovSqlGenerator::AppendOperator(PRUint16 aOperator, const nsACString& aValue, nsISchemaElement* aElement,
                                        nsACString& aWhere, ovSqlParameters& aParams) {
  static const char* const kOperators[] = {"=", "<>", ">", "<", ">=", "<=", " like ", " not like "};
  NS_ENSURE_TRUE_LOGGED(aOperator >= OV_QUERY_EQUAL && aOperator <= OV_QUERY_NOT_LIKE, "operator",
                        NS_ERROR_INVALID_ARG);
  // The constants start at 1 and the table at 0, hence the subtraction. The order of the entries
  // must follow that of the constants: the first is OV_QUERY_EQUAL and the last OV_QUERY_NOT_LIKE.
  aWhere.Append(kOperators[aOperator - 1]);
  aWhere.Append('?');
  // In SQL this is a single backslash. It lets a pattern search for a literal "%" or "_", written
  // with a backslash in front.
  if (aOperator == OV_QUERY_LIKE || aOperator == OV_QUERY_NOT_LIKE) aWhere.AppendLiteral(" escape '\\' ");
  return BindValue(aElement, aValue, aParams);
}

// Writes the test of one property into aWhere and adds the tables it needs to aFrom. The
// property's declaring type decides which table is asked, not the type the query is about.
nsresult ovSqlGenerator::TranslateCondition(ovIQueryCondition* aCondition, JoinedTables& aSet, nsACString& aFrom,
                                            nsACString& aWhere, nsISchemaComplexType* aJoinType,
                                            const nsACString& aLeft, const nsACString& aRight,
                                            ovSqlParameters& aParams) {
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = aCondition->GetElement(getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(element, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISchemaComplexType> owner;
  rv = aCondition->GetDeclaringType(getter_AddRefs(owner));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(owner, NS_ERROR_INVALID_ARG);
  PRUint16 op = 0;
  rv = aCondition->GetOperator(&op);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString value;
  rv = aCondition->GetValue(value);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString wide;
  rv = element->GetName(wide);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString name = Utf8(wide);
  NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(name), "propertyName", NS_ERROR_INVALID_ARG);
  PRUint32 maxOccurs = 1;
  rv = ElementVariantAndMax(mSchemaUtils, element, nullptr, &maxOccurs);
  NS_ENSURE_SUCCESS(rv, rv);
  // Both tables are needed in the end: Id and ParentId are compared in the root table, every other
  // single-valued property in the table of the type that declares it.
  nsCString ownerTable, rootTable;
  rv = CheckedTableName(owner, ownerTable);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CheckedTableName(RootOf(owner), rootTable);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsISchemaComplexType> joinType = aJoinType;
  nsCString left(aLeft), right(aRight);
  // Only a multi-valued property uses the caller's join. For a single-valued one outside the
  // metadata, the root table must already be in the set, as AddTableToFrom refuses to add an
  // unjoined root.
  if (maxOccurs < 2) joinType = nullptr;
  // Metadata rows hang off the resource by ParentId; in the query's own
  // clause (no join given) they are joined to the item's _Resource row.
  if (InMetadataNamespace(owner) && (maxOccurs < 2 || !joinType)) {
    nsCOMPtr<ovIResourceDescManager> manager = mDescManager;
    if (!manager) manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    NS_ENSURE_TRUE_LOGGED(manager, "descManager", NS_ERROR_UNEXPECTED);
    nsCOMPtr<ovIResourceDesc> resource;
    rv = manager->GetDescription(nsCString("Resource"), getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    joinType = do_QueryInterface(resource);
    NS_ENSURE_TRUE(joinType, NS_ERROR_UNEXPECTED);
    // Column names from the caller are kept; the usual ParentId and Id are filled in only when
    // both are missing.
    if (left.IsEmpty() && right.IsEmpty()) {
      left.AssignLiteral("ParentId");
      right.AssignLiteral("Id");
    }
  }
  rv = AddTableToFrom(ownerTable, owner, joinType, left, right, aSet, false, aFrom);
  NS_ENSURE_SUCCESS(rv, rv);

  // For a multi-valued Tag of Note the text is "EXISTS (SELECT 1 FROM _Note_Tag WHERE
  // _Note_Tag.ResourceId=_Note.Id AND _Note_Tag.Value=?)". A join would instead return the
  // resource once for each matching value.
  if (maxOccurs >= 2) {
    // Its own EXISTS: two conditions on one multi-valued property may hold
    // for two different values.
    nsCString side(ownerTable);
    side.Append('_');
    side.Append(name);
    aWhere.AppendLiteral("EXISTS (SELECT 1 FROM ");
    aWhere.Append(side);
    aWhere.AppendLiteral(" WHERE ");
    aWhere.Append(side);
    aWhere.AppendLiteral(".ResourceId=");
    aWhere.Append(ownerTable);
    aWhere.AppendLiteral(".Id AND ");
    aWhere.Append(side);
    aWhere.AppendLiteral(".Value");
    rv = AppendOperator(op, value, element, aWhere, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
    aWhere.Append(')');
    return NS_OK;
  }
  // Qualified always: two joined levels may both have a column of the name.
  aWhere.Append(name.EqualsLiteral("Id") || name.EqualsLiteral("ParentId") ? rootTable : ownerTable);
  aWhere.Append('.');
  aWhere.Append(name);
  return AppendOperator(op, value, element, aWhere, aParams);
}

// Writes a clause as tests tied together with AND: first its conditions, then its sub-clauses. The
// flag first spans both loops, so an AND appears only between two texts. A clause without tests
// leaves aWhere empty, and callers must allow for that.
nsresult ovSqlGenerator::TranslateClause(ovIQueryClause* aClause, JoinedTables& aSet, nsACString& aFrom,
                                         nsACString& aWhere, nsISchemaComplexType* aJoinType,
                                         const nsACString& aLeft, const nsACString& aRight,
                                         ovSqlParameters& aParams, int aDepth) {
  NS_ENSURE_ARG(aClause);
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISimpleEnumerator> conditions;
  nsresult rv = aClause->GetConditions(getter_AddRefs(conditions));
  NS_ENSURE_SUCCESS(rv, rv);
  bool first = true;
  PRBool more = PR_FALSE;
  while (conditions && NS_SUCCEEDED(conditions->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = conditions->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!first) aWhere.AppendLiteral(" AND ");
    first = false;
    nsCOMPtr<ovIQueryCondition> condition = do_QueryInterface(item);
    if (condition) {
      rv = TranslateCondition(condition, aSet, aFrom, aWhere, aJoinType, aLeft, aRight, aParams);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    // What is not a plain condition must be an OR pair; anything else in the list is an error.
    nsCOMPtr<ovIQueryOrCondition> orCondition = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIQueryClause> one, two;
    rv = orCondition->GetClause1(getter_AddRefs(one));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = orCondition->GetClause2(getter_AddRefs(two));
    NS_ENSURE_SUCCESS(rv, rv);
    // Each side gets its own text, but both share the joins and the parameters. Joins that one
    // side needs therefore apply to the whole statement. The first side must be translated first,
    // since its marks come first in the text.
    nsCString a, b;
    rv = TranslateClause(one, aSet, aFrom, a, aJoinType, aLeft, aRight, aParams, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = TranslateClause(two, aSet, aFrom, b, aJoinType, aLeft, aRight, aParams, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
    // A side without conditions holds for every row.
    aWhere.AppendLiteral("((");
    aWhere.Append(a.IsEmpty() ? nsCString("1") : a);
    aWhere.AppendLiteral(") OR (");
    aWhere.Append(b.IsEmpty() ? nsCString("1") : b);
    aWhere.AppendLiteral("))");
  }
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aClause->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> clauses;
  rv = aClause->GetClauses(getter_AddRefs(clauses));
  NS_ENSURE_SUCCESS(rv, rv);
  while (clauses && NS_SUCCEEDED(clauses->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = clauses->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIQueryClause> sub = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool empty = PR_TRUE;
    rv = sub->IsEmpty(&empty);
    NS_ENSURE_SUCCESS(rv, rv);
    // Skipped before translation, because TranslateSubClause joins the clause's table at once. An
    // empty clause would otherwise still limit the result to rows that have a partner there.
    if (empty) continue;
    nsCString text;
    rv = TranslateSubClause(type, sub, aSet, aFrom, text, aParams, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
    // The clause may have added joins without writing a test. Those joins stay in force, and only
    // the AND is left out.
    if (text.IsEmpty()) continue;
    if (!first) aWhere.AppendLiteral(" AND ");
    first = false;
    aWhere.Append(text);
  }
  return NS_OK;
}

// Ties the type of a sub-clause to that of the clause around it and then translates the
// sub-clause. By default its rows are children of the outer ones, with ParentId equal to the outer
// Id. An element with a "join" annotation changes this: its own name becomes the left column and
// the annotation's text the right one.
nsresult ovSqlGenerator::TranslateSubClause(nsISchemaComplexType* aOuterType, ovIQueryClause* aClause,
                                            JoinedTables& aSet, nsACString& aFrom, nsACString& aWhere,
                                            ovSqlParameters& aParams, int aDepth) {
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aClause->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(type && aOuterType, NS_ERROR_INVALID_ARG);
  nsCString left("ParentId"), right("Id");
  bool found = false;
  nsCOMPtr<nsISchemaComplexType> level = type;
  // The search goes from the type itself up to its root and stops at the first annotated element,
  // so a derived level takes precedence over its bases.
  for (int depth = 0; level && !found && depth < kMaxDepth; ++depth, level = BaseOf(level)) {
    std::vector<nsCOMPtr<nsISchemaElement>> elements;
    rv = ElementsOf(level, elements);
    NS_ENSURE_SUCCESS(rv, rv);
    for (auto& element : elements) {
      nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(element);
      nsCString join;
      if (!annotations || NS_FAILED(annotations->GetAnnotationText(nsCString(OV_SCHEMA_EXTENSIONS_NS),
                                                                    nsCString("join"), join)) ||
          join.IsEmpty())
        continue;
      nsAutoString wide;
      rv = element->GetName(wide);
      NS_ENSURE_SUCCESS(rv, rv);
      left = Utf8(wide);
      right = join;
      found = true;
      break;
    }
  }
  // The right-hand name may come from annotation text in the schema, so it needs the same test as
  // any other name put into the SQL.
  NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(left) && ovSqlIsIdentifier(right), "join", NS_ERROR_INVALID_ARG);
  nsCString table;
  rv = CheckedTableName(type, table);
  NS_ENSURE_SUCCESS(rv, rv);
  // Joined before the clause is translated: its single-valued conditions give no join of their own
  // and rely on finding the root table in the set.
  rv = AddTableToFrom(table, type, aOuterType, left, right, aSet, false, aFrom);
  NS_ENSURE_SUCCESS(rv, rv);
  return TranslateClause(aClause, aSet, aFrom, aWhere, aOuterType, left, right, aParams, aDepth);
}

// Adds the query's further joins to aFrom and its tests to aWhere, which begins with " WHERE " or
// stays empty. aSet must already name the tables in the caller's FROM. List and item queries add
// one more condition on _List_Item, where ResourceId is the list and Value the item.
nsresult ovSqlGenerator::BuildWhere(ovIResourceQuery* aQuery, JoinedTables& aSet, nsACString& aFrom,
                                    nsACString& aWhere, ovSqlParameters& aParams) {
  nsCOMPtr<ovIQueryClause> clause;
  nsresult rv = aQuery->GetRootClause(getter_AddRefs(clause));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(clause, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = clause->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString where;
  rv = TranslateClause(clause, aSet, aFrom, where, nullptr, EmptyCString(), EmptyCString(), aParams, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceListQuery> listQuery = do_QueryInterface(aQuery);
  nsCOMPtr<ovIResourceItemQuery> itemQuery = do_QueryInterface(aQuery);
  if (listQuery) {
    // Lists holding an item that the item query matches.
    nsCOMPtr<ovIResourceQuery> items;
    rv = listQuery->GetItemQuery(getter_AddRefs(items));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(items, "itemQuery", NS_ERROR_UNEXPECTED);
    // The inner select names _Resource in its own FROM, so the set starts with that table and
    // itemFrom holds only what is joined to it. The outer set must not be shared, as its tables
    // belong to another statement level.
    JoinedTables itemSet{"_Resource"};
    nsCString itemFrom, itemWhere;
    // The parameters of the item query follow those of the outer clause, just as its text follows
    // the outer tests.
    rv = BuildWhere(items, itemSet, itemFrom, itemWhere, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!where.IsEmpty()) where.AppendLiteral(" AND ");
    where.AppendLiteral("_List_Item.Value in (SELECT _Resource.Id FROM _Resource");
    where.Append(itemFrom);
    where.Append(itemWhere);
    where.Append(')');
    // This gives one row for each matching item of a list, so a list can appear several times. The
    // selects are DISTINCT for that reason, and SelectCount counts distinct ids.
    aFrom.AppendLiteral(" INNER JOIN _List_Item ON _Resource.Id=_List_Item.ResourceId");
  } else if (itemQuery) {
    nsCOMPtr<ovIResource> list;
    rv = itemQuery->GetList(getter_AddRefs(list));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!where.IsEmpty()) where.AppendLiteral(" AND ");
    // With a list, the query finds the items in it. A null list has its own meaning and asks for
    // resources that are in no list.
    if (list) {
      nsCString listId;
      rv = list->GetId(listId);
      NS_ENSURE_SUCCESS(rv, rv);
      where.AppendLiteral("_List_Item.ResourceId=?");
      rv = BindValue(nullptr, listId, aParams);
      NS_ENSURE_SUCCESS(rv, rv);
      aFrom.AppendLiteral(" INNER JOIN _List_Item ON _Resource.Id=_List_Item.Value");
    } else {
      // Items of no list.
      where.AppendLiteral("_List_Item.ResourceId is null");
      // The left join keeps resources without any entry in _List_Item and fills its columns with
      // null, and that is what the test for null then selects. An inner join would drop exactly
      // these rows.
      aFrom.AppendLiteral(" LEFT JOIN _List_Item ON _Resource.Id=_List_Item.Value");
    }
  }
  if (!where.IsEmpty()) {
    aWhere.AppendLiteral(" WHERE ");
    aWhere.Append(where);
  }
  nsCString table;
  rv = CheckedTableName(type, table);
  NS_ENSURE_SUCCESS(rv, rv);
  // Adds nothing when the caller's FROM began with the queried type. It matters for the inner
  // select of a list query, which starts from _Resource alone: a derived item type is joined here
  // and so limits the items to that type.
  return AddTableToFrom(table, type, nullptr, EmptyCString(), EmptyCString(), aSet, false, aFrom);
}

// Finds the qualified column for an ordering term. If Title is declared on the base Resource,
// ordering Note by it gives "_Resource.Title". A term that names no single-valued column is logged
// and refused, so a bad ordering fails the query instead of being ignored.
nsresult ovSqlGenerator::OrderingColumn(nsISchemaComplexType* aItemType, const nsACString& aTerm,
                                        nsACString& aColumn) {
  NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(aTerm), "orderingTerm", NS_ERROR_INVALID_ARG);
  // Handled apart from the search, as every level has an Id column; the root's is the one in the
  // select list.
  if (aTerm.EqualsLiteral("Id")) {
    nsresult rv = CheckedTableName(RootOf(aItemType), aColumn);
    NS_ENSURE_SUCCESS(rv, rv);
    aColumn.AppendLiteral(".Id");
    return NS_OK;
  }
  // The item type's levels, then those of its metadata: the columns the
  // select list joined.
  std::vector<nsCOMPtr<nsISchemaComplexType>> chains{aItemType};
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(aItemType);
  nsCOMPtr<nsISchemaComplexType> metadata;
  if (desc && NS_SUCCEEDED(desc->GetMetadataType(getter_AddRefs(metadata))) && metadata) chains.push_back(metadata);
  for (auto& chain : chains) {
    nsCOMPtr<nsISchemaComplexType> level = chain;
    for (int depth = 0; level && depth < kMaxDepth; ++depth, level = BaseOf(level)) {
      std::vector<nsCOMPtr<nsISchemaElement>> elements;
      nsresult rv = ElementsOf(level, elements);
      NS_ENSURE_SUCCESS(rv, rv);
      for (auto& element : elements) {
        nsAutoString wide;
        rv = element->GetName(wide);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!Utf8(wide).Equals(aTerm)) continue;
        PRUint32 maxOccurs = 1;
        rv = ElementVariantAndMax(mSchemaUtils, element, nullptr, &maxOccurs);
        NS_ENSURE_SUCCESS(rv, rv);
        // A multi-valued property is no column of the joined tables. The search goes on, since
        // another level or the metadata may have a single-valued one of the same name.
        if (maxOccurs >= 2) continue;
        rv = CheckedTableName(level, aColumn);
        NS_ENSURE_SUCCESS(rv, rv);
        aColumn.Append('.');
        aColumn.Append(aTerm);
        return NS_OK;
      }
    }
  }
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Ordering term \"%s\" is no column of the queried type",
               nsCString(aTerm).get());
  return NS_ERROR_INVALID_ARG;
}

// Builds the complete select for a query: the select list with its FROM, the further joins, the
// WHERE, the ordering and the limit. Everything is collected locally and appended at the end, so
// an error leaves the caller's text and parameters as they were.
nsresult ovSqlGenerator::SelectQuery(ovIResourceQuery* aQuery, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aQuery);
  nsCOMPtr<ovIQueryClause> clause;
  nsresult rv = aQuery->GetRootClause(getter_AddRefs(clause));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(clause, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = clause->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(type, NS_ERROR_INVALID_ARG);
  nsCString sql, from, where;
  ovSqlParameters params;
  JoinedTables set;
  rv = AppendSelectList(type, sql, set);
  NS_ENSURE_SUCCESS(rv, rv);
  // The set filled by the select list is passed on, so that from receives only joins which the
  // list does not have yet.
  rv = BuildWhere(aQuery, set, from, where, params);
  NS_ENSURE_SUCCESS(rv, rv);
  sql.Append(from);
  sql.Append(where);
  PRUint32 orderings = 0;
  rv = aQuery->GetOrderingCount(&orderings);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < orderings; ++i) {
    PRUint16 direction = 0;
    nsCString term, column;
    rv = aQuery->GetOrdering(i, &direction, term);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = OrderingColumn(type, term, column);
    NS_ENSURE_SUCCESS(rv, rv);
    // The first ordering opens the ORDER BY and the others follow after commas, so ordering 0 is
    // the main one and later ones settle ties.
    sql.Append(i ? ", " : " ORDER BY ");
    sql.Append(column);
    if (direction == OV_QUERY_DESCENDING) sql.AppendLiteral(" DESC");
  }
  PRUint32 offset = 0, limit = 0;
  rv = aQuery->GetOffset(&offset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aQuery->GetLimit(&limit);
  NS_ENSURE_SUCCESS(rv, rv);
  // A limit of 0 means no limit, and the offset then has no effect. In this form the offset comes
  // first: offset 20 and limit 10 return rows 21 to 30. The two parameters go last, matching their
  // marks at the end of the text.
  if (limit != 0) {
    sql.AppendLiteral(" LIMIT ?,?");
    nsCString number;
    number.AppendInt(PRInt64(offset));
    params.push_back({ovSqlParameter::TEXT, number});
    number.Truncate();
    number.AppendInt(PRInt64(limit));
    params.push_back({ovSqlParameter::TEXT, number});
  }
  aSql.Append(sql);
  aParams.insert(aParams.end(), params.begin(), params.end());
  return NS_OK;
}

// Completes a statement whose text so far ends in "FROM ", which the swapped AddTableToFrom
// insists on. The type's own table comes first, then the query's joins and tests. aSql changes
// only on success, but aParams may have grown before a failure, so the callers here pass a local
// list. aItemType may be null.
nsresult ovSqlGenerator::FromAndWhere(ovIResourceQuery* aQuery, nsISchemaComplexType** aItemType, nsACString& aSql,
                                      ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aQuery);
  nsCOMPtr<ovIQueryClause> clause;
  nsresult rv = aQuery->GetRootClause(getter_AddRefs(clause));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(clause, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = clause->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(type, NS_ERROR_INVALID_ARG);
  nsCString table, from, where;
  rv = CheckedTableName(type, table);
  NS_ENSURE_SUCCESS(rv, rv);
  JoinedTables set;
  nsCString sql(aSql);
  rv = AddTableToFrom(table, type, nullptr, EmptyCString(), EmptyCString(), set, true, sql);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = BuildWhere(aQuery, set, from, where, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  sql.Append(from);
  sql.Append(where);
  aSql.Assign(sql);
  if (aItemType) type.CopyTo(aItemType);
  return NS_OK;
}

nsresult ovSqlGenerator::SelectCount(ovIResourceQuery* aQuery, nsACString& aSql, ovSqlParameters& aParams) {
  // A list query joins one row per matching item: its selects are
  // DISTINCT, so its count must be too.
  nsCOMPtr<ovIResourceListQuery> listQuery = do_QueryInterface(aQuery);
  // Both texts end in "FROM ", as FromAndWhere requires.
  nsCString sql(listQuery ? "SELECT COUNT(DISTINCT _Resource.Id) FROM " : "SELECT COUNT(*) FROM ");
  ovSqlParameters params;
  nsresult rv = FromAndWhere(aQuery, nullptr, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  aSql.Append(sql);
  aParams.insert(aParams.end(), params.begin(), params.end());
  return NS_OK;
}

// Gives a single row holding 1 or 0. SQLite can stop at the first match, so this costs less than
// counting. The closing bracket belongs to the outer EXISTS.
nsresult ovSqlGenerator::SelectExists(ovIResourceQuery* aQuery, nsACString& aSql, ovSqlParameters& aParams) {
  nsCString sql("SELECT EXISTS(SELECT 1 FROM ");
  ovSqlParameters params;
  nsresult rv = FromAndWhere(aQuery, nullptr, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  aSql.Append(sql);
  aSql.AppendLiteral(");");
  aParams.insert(aParams.end(), params.begin(), params.end());
  return NS_OK;
}

// Produces several statements that delete everything a query matches: collect the ids, add their
// descendants, take them out of lists, then clear table after table. The ids are fixed in a
// temporary table first, because the deletions remove the very rows the query looks at. All
// parameters belong to the one statement that holds the query.
nsresult ovSqlGenerator::DeleteByQuery(ovIResourceQuery* aQuery, const std::vector<KeyedTable>& aTables,
                                       nsACString& aSql, ovSqlParameters& aParams) {
  nsCOMPtr<nsISchemaComplexType> type;
  nsCString matched("SELECT DISTINCT ");
  ovSqlParameters params;
  // The root table's Id: FromAndWhere starts at the item's own table.
  nsCString select(" FROM ");
  nsresult rv = FromAndWhere(aQuery, getter_AddRefs(type), select, params);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString rootTable;
  rv = CheckedTableName(RootOf(type), rootTable);
  NS_ENSURE_SUCCESS(rv, rv);
  // A resource has the same id at every level. Taking it from the root table gives the id that
  // side tables and children refer to.
  matched.Append(rootTable);
  matched.AppendLiteral(".Id");
  matched.Append(select);

  // A temporary table lasts as long as its connection and may exist from an earlier call. It is
  // therefore created only if needed and emptied before use. OR IGNORE passes over an id that is
  // there already.
  nsCString sql(
      "CREATE TEMP TABLE IF NOT EXISTS OvDeletedIds (Id text PRIMARY KEY);"
      "DELETE FROM temp.OvDeletedIds;"
      "INSERT OR IGNORE INTO temp.OvDeletedIds ");
  sql.Append(matched);
  sql.Append(';');
  // Metadata objects and child resources hang off their owner's id.
  nsCString closure;
  for (const KeyedTable& t : aTables) {
    // Only tables with a ParentId column can hold children. For _Resource the step reads "UNION
    // SELECT _Resource.Id FROM _Resource JOIN OvDeletedTree ON
    // _Resource.ParentId=OvDeletedTree.Id". UNION drops ids already found, so the recursion also
    // ends when parents form a circle.
    if (!t.column.EqualsLiteral("ParentId")) continue;
    NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(t.table), "table", NS_ERROR_INVALID_ARG);
    closure.AppendLiteral(" UNION SELECT ");
    closure.Append(t.table);
    closure.AppendLiteral(".Id FROM ");
    closure.Append(t.table);
    closure.AppendLiteral(" JOIN OvDeletedTree ON ");
    closure.Append(t.table);
    closure.AppendLiteral(".ParentId=OvDeletedTree.Id");
  }
  // Without any table that has a ParentId column there are no descendants to look for, and the
  // matched ids stand alone.
  if (!closure.IsEmpty()) {
    sql.AppendLiteral(
        "INSERT OR IGNORE INTO temp.OvDeletedIds WITH RECURSIVE OvDeletedTree(Id) AS "
        "(SELECT Id FROM temp.OvDeletedIds");
    sql.Append(closure);
    sql.AppendLiteral(") SELECT Id FROM OvDeletedTree;");
  }
  // The deleted ids leave every list that holds them as an item, as one
  // resource's deletion does; the (list, item) pairs are selected first
  // so that the caller can drop them from the lists it caches.
  for (const KeyedTable& t : aTables) {
    // Written only when the side table of list items is among the given tables, as the statements
    // would fail without it. The SELECT returns rows in the middle of the text, so whoever runs it
    // must read them before going on to the DELETE.
    if (!t.table.EqualsLiteral("_List_Item") || !t.column.EqualsLiteral("ResourceId")) continue;
    sql.AppendLiteral(
        "SELECT ResourceId, Value FROM _List_Item WHERE Value IN (SELECT Id FROM temp.OvDeletedIds);"
        "DELETE FROM _List_Item WHERE Value IN (SELECT Id FROM temp.OvDeletedIds);");
    break;
  }
  // Side tables first, then derived levels, the root levels last.
  std::vector<const KeyedTable*> ordered;
  // Entries for ParentId served the search for descendants above and take no part here. The
  // deletions go by ResourceId in side tables and by Id in main tables.
  for (const KeyedTable& t : aTables)
    if (t.column.EqualsLiteral("ResourceId")) ordered.push_back(&t);
  for (const KeyedTable& t : aTables)
    if (t.column.EqualsLiteral("Id") && !t.table.EqualsLiteral("_Resource") &&
        !t.table.EqualsLiteral("_Resource_Metadata"))
      ordered.push_back(&t);
  for (const KeyedTable& t : aTables)
    if (t.column.EqualsLiteral("Id") &&
        (t.table.EqualsLiteral("_Resource") || t.table.EqualsLiteral("_Resource_Metadata")))
      ordered.push_back(&t);
  for (const KeyedTable* t : ordered) {
    // The table name comes from the caller and is tested before use. The column needs no test,
    // since only entries reading exactly ResourceId or Id were taken into the list.
    NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(t->table), "table", NS_ERROR_INVALID_ARG);
    sql.AppendLiteral("DELETE FROM ");
    sql.Append(t->table);
    sql.AppendLiteral(" WHERE ");
    sql.Append(t->column);
    sql.AppendLiteral(" IN (SELECT Id FROM temp.OvDeletedIds);");
  }
  // Leaves the temporary table empty, so the ids do not take up space until the next call.
  sql.AppendLiteral("DELETE FROM temp.OvDeletedIds;");
  aSql.Append(sql);
  aParams.insert(aParams.end(), params.begin(), params.end());
  return NS_OK;
}
