#include "database/src/ovSqlGenerator.h"

#include <sqlite3.h>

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
#include "ovIXmlSchemaUtils.h"

#define OV_LOG_MODULE "sql"

namespace {

// Base chains and nested groups deeper than this are taken as cycles.
constexpr int kMaxDepth = 64;

// The variant type numbers the column types come from.
constexpr PRUint16 kVariantText = 23;
constexpr PRUint16 kVariantBinary = 100;

nsCString Utf8(const nsAString& aText) { return NS_ConvertUTF16toUTF8(aText); }

std::string Std(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

nsresult ElementVariantAndMax(ovIXmlSchemaUtils* aUtils, nsISchemaElement* aElement, PRUint16* aVariant,
                              PRUint32* aMax) {
  return aUtils->GetElementInfo(aElement, aVariant, nullptr, aMax);
}

}  // namespace

bool ovSqlIsIdentifier(const nsACString& aName) {
  if (aName.IsEmpty() || aName.Length() > 128) return false;
  const char* p = aName.BeginReading();
  for (PRUint32 i = 0; i < aName.Length(); ++i) {
    const char c = p[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return sqlite3_keyword_check(p, int(aName.Length())) == 0;
}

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
  if (!group) return NS_OK;
  return FillGroup(aUtils, group, 0);
}

nsresult ovSqlPropertyMap::FillGroup(ovIXmlSchemaUtils* aUtils, nsISchemaModelGroup* aGroup, int aDepth) {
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
    if (!element) continue;
    nsCOMPtr<nsISchemaType> type;
    rv = element->GetType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
    if (complex) {
      nsCString key;
      rv = ovSqlGenerator::QualifiedName(complex, key);
      NS_ENSURE_SUCCESS(rv, rv);
      mChildren[Std(key)] = complex;
      continue;
    }
    nsAutoString name;
    rv = element->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 maxOccurs = 1;
    rv = aUtils->GetElementInfo(element, nullptr, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    (maxOccurs < 2 ? mSingle : mMulti).insert(Std(Utf8(name)));
  }
  return NS_OK;
}

nsresult ovSqlPropertyMap::BaseMap(ovSqlPropertyMap** aResult) {
  *aResult = nullptr;
  nsCOMPtr<nsISchemaComplexType> base = ovSqlGenerator::BaseOf(mType);
  if (!base) return NS_OK;
  return mGenerator->GetPropertyMap(base, aResult);
}

nsresult ovSqlPropertyMap::IsColumn(const nsACString& aName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovSqlPropertyMap* map = this;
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

nsresult ovSqlGenerator::TypeName(nsISchemaComplexType* aType, nsACString& aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG(aType);
  nsAutoString name;
  nsresult rv = aType->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.Assign(Utf8(name));
  return NS_OK;
}

nsresult ovSqlGenerator::QualifiedName(nsISchemaComplexType* aType, nsACString& aResult) {
  NS_ENSURE_NO_OBJECT;
  nsAutoString ns, name;
  nsresult rv = aType->GetTargetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aType->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.Assign('{');
  aResult.Append(Utf8(ns));
  aResult.Append('}');
  aResult.Append(Utf8(name));
  return NS_OK;
}

nsCOMPtr<nsISchemaComplexType> ovSqlGenerator::BaseOf(nsISchemaComplexType* aType) {
  nsCOMPtr<nsISchemaType> base;
  if (!aType || NS_FAILED(aType->GetBaseType(getter_AddRefs(base))) || !base) return nullptr;
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(base);
  return complex;
}

bool ovSqlGenerator::IsRoot(nsISchemaComplexType* aType) { return !BaseOf(aType); }

bool ovSqlGenerator::IsPlainType(nsISchemaComplexType* aType) {
  nsCString name;
  if (NS_FAILED(TypeName(aType, name))) return true;
  nsCOMPtr<ovIResourceDescManager> manager = mDescManager;
  if (!manager) manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  if (!manager) return true;
  nsCOMPtr<ovIResourceDesc> desc;
  return NS_FAILED(manager->GetDescription(name, getter_AddRefs(desc))) || !desc;
}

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
    NS_ENSURE_TRUE(stack.size() < size_t(kMaxDepth), NS_ERROR_FAILURE);
    auto& [current, next] = stack.back();
    PRUint32 count = 0;
    rv = current->GetParticleCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    if (next >= count) {
      stack.pop_back();
      continue;
    }
    nsCOMPtr<nsISchemaParticle> particle;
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

nsresult ovSqlGenerator::CollectColumns(nsISchemaComplexType* aType, bool aPlain, bool aRoot,
                                        std::vector<Column>& aColumns, std::vector<MultiValued>& aMulti) {
  aColumns.push_back({nsCString("Id"), nsCString("text"), nsCString("unique")});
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
    if (maxOccurs >= 2) {
      aMulti.push_back({name, element});
      continue;
    }
    nsCString sqlType;
    rv = ovSqlTypeName(variant, sqlType);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString index;
    nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(element);
    if (annotations && NS_FAILED(annotations->GetAnnotationText(nsCString(OV_SCHEMA_EXTENSIONS_NS),
                                                                 nsCString("index"), index)))
      index.Truncate();
    aColumns.push_back({name, sqlType, index});
  }
  return NS_OK;
}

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
    index->SetUsed(PR_TRUE);
    nsresult rv = aTableInfo->AddIndex(index);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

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
  for (size_t i = 1; i < aColumns.size(); ++i) {
    if (!ovDatabaseIsIndexed(aColumns[i].name, aColumns[i].index)) continue;
    nsresult rv = CreateIndex(aTable, aColumns[i].name, aColumns[i].index, nullptr, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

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
    nsCString side(aTable);
    side.Append('_');
    side.Append(m.name);
    rv = AppendSideTable(side, m.element, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return AppendMainTable(aTable, columns, aSql);
}

nsresult ovSqlGenerator::UpdateTable(const nsACString& aTable, ovIDatabaseTableInfo* aTableInfo,
                                     nsISchemaComplexType* aType, nsACString& aSql) {
  NS_ENSURE_ARG(aTableInfo);
  NS_ENSURE_ARG(aType);
  PRBool checked = PR_FALSE;
  nsresult rv = aTableInfo->GetChecked(&checked);
  NS_ENSURE_SUCCESS(rv, rv);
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

  if (same && heldCount == columns.size()) {
    for (size_t i = 1; i < columns.size(); ++i) {
      auto found = noted.find(Std(columns[i].name));
      if (found == noted.end() || !ovDatabaseIsIndexed(columns[i].name, found->second)) continue;
      const nsCString name = ovDatabaseIndexName(aTable, columns[i].name, found->second);
      nsCOMPtr<ovIDatabaseIndexInfo> index;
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
    rv = RebuildTable(aTable, aTableInfo, columns, multi, aSql);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  for (auto& m : multi) {
    nsCString side(aTable);
    side.Append('_');
    side.Append(m.name);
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
  return aTableInfo->SetChecked(PR_TRUE);
}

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
  whole.Append(aSql);
  whole.Append(text);
  aSql.Assign(whole);
  return NS_OK;
}

// ---- rows ----

nsresult ovSqlGenerator::BindValue(nsISchemaElement* aElement, const nsACString& aValue, ovSqlParameters& aParams) {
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

nsresult ovSqlGenerator::InsertResource(ovIResource* aResource, const nsACString& aParentId, nsACString& aSql,
                                        ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  const bool plain = IsPlainType(type);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovDatabaseRowValues table;
  rv = gDataSource->GetValueTable(aResource, table);
  NS_ENSURE_SUCCESS(rv, rv);
  std::map<std::string, nsCString> values;
  for (auto& [key, value] : table) values[Std(key)] = value;
  rv = InsertRows(aResource, type, type, plain, id, aParentId, values, aSql, aParams, 0);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIResource> metadata;
  if (NS_SUCCEEDED(aResource->GetMetadata(getter_AddRefs(metadata))) && metadata) {
    rv = InsertResource(metadata, id, aSql, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<ovIResource*> children;
  rv = gDataSource->GetChildObjects(aResource, children);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult result = NS_OK;
  for (ovIResource* child : children) {
    if (NS_SUCCEEDED(result)) {
      if (!child) {
        NS_ENSURE_TRUE_LOGGED(child, "child", NS_ERROR_UNEXPECTED);
      }
      result = InsertResource(child, id, aSql, aParams);
    }
    NS_IF_RELEASE(child);
  }
  return result;
}

nsresult ovSqlGenerator::InsertRows(ovIResource* aResource, nsISchemaComplexType* aLevel,
                                    nsISchemaComplexType* aMostDerived, bool aPlain, const nsACString& aId,
                                    const nsACString& aParentId, const std::map<std::string, nsCString>& aValues,
                                    nsACString& aSql, ovSqlParameters& aParams, int aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsresult rv;
  nsCOMPtr<nsISchemaComplexType> base = BaseOf(aLevel);
  if (base) {
    rv = InsertRows(aResource, base, aMostDerived, aPlain, aId, aParentId, aValues, aSql, aParams, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString level;
  rv = TypeName(aLevel, level);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!ovSqlIsIdentifier(level)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Table name \"%s\" is no SQL identifier, skipped", level.get());
    return NS_OK;
  }
  nsCString columns, marks;
  if (!base) {
    nsCString typeName;
    rv = TypeName(aMostDerived, typeName);
    NS_ENSURE_SUCCESS(rv, rv);
    columns.AppendLiteral("ResourceType");
    marks.Append('?');
    rv = BindValue(nullptr, typeName, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
    if (aPlain) {
      columns.AppendLiteral(", Id, ParentId");
      marks.AppendLiteral(", ?, ?");
      rv = BindValue(nullptr, aId, aParams);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = BindValue(nullptr, aParentId, aParams);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    columns.AppendLiteral("Id");
    marks.Append('?');
    rv = BindValue(nullptr, aId, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  rv = ElementsOf(aLevel, elements);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::pair<nsCString, nsCOMPtr<nsISchemaElement>>> setAside;
  for (auto& element : elements) {
    nsAutoString wide;
    rv = element->GetName(wide);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString name = Utf8(wide);
    if (!ovSqlIsIdentifier(name)) continue;  // no column was made for it
    PRUint32 maxOccurs = 1;
    rv = mSchemaUtils->GetElementInfo(element, nullptr, nullptr, &maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    if (maxOccurs >= 2) {
      setAside.emplace_back(name, element);
      continue;
    }
    columns.AppendLiteral(", ");
    columns.Append(name);
    marks.AppendLiteral(", ?");
    if (name.EqualsLiteral("Id")) {
      // The object's own id, whatever the cache holds under "Id".
      rv = BindValue(nullptr, aId, aParams);
    } else {
      auto found = aValues.find(Std(name));
      rv = BindValue(element, found == aValues.end() ? nsCString() : found->second, aParams);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aSql.AppendLiteral("INSERT INTO _");
  aSql.Append(level);
  aSql.AppendLiteral(" (");
  aSql.Append(columns);
  aSql.AppendLiteral(") VALUES (");
  aSql.Append(marks);
  aSql.AppendLiteral(");");
  for (auto& [name, element] : setAside) {
    for (int n = 0;; ++n) {
      std::string key = Std(name) + "^" + std::to_string(n);
      auto found = aValues.find(key);
      if (found == aValues.end()) break;
      rv = InsertValue(level, aId, element, found->second, aSql, aParams);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

nsresult ovSqlGenerator::DeleteResource(ovIResource* aResource, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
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
    rv = DeleteResource(metadata, aSql, aParams);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<ovIResource*> children;
  rv = gDataSource->GetChildObjects(aResource, children);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult result = NS_OK;
  for (ovIResource* child : children) {
    if (NS_SUCCEEDED(result)) {
      if (!child) {
        NS_ENSURE_TRUE_LOGGED(child, "child", NS_ERROR_UNEXPECTED);
      }
      result = DeleteResource(child, aSql, aParams);
    }
    NS_IF_RELEASE(child);
  }
  return result;
}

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
  if (!ovSqlIsIdentifier(level)) return NS_OK;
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

nsresult ovSqlGenerator::UpdateValue(const nsACString& aTypeName, const nsACString& aId,
                                     nsISchemaElement* aElement, const nsACString& aColumn,
                                     const nsACString& aValue, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE(ovSqlIsIdentifier(aTypeName) && ovSqlIsIdentifier(aColumn), NS_ERROR_INVALID_ARG);
  aSql.AppendLiteral("UPDATE _");
  aSql.Append(aTypeName);
  aSql.AppendLiteral(" SET ");
  aSql.Append(aColumn);
  aSql.AppendLiteral("=? WHERE Id=?;");
  nsresult rv = BindValue(aElement, aValue, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return BindValue(nullptr, aId, aParams);
}

nsresult ovSqlGenerator::InsertValue(const nsACString& aTypeName, const nsACString& aId,
                                     nsISchemaElement* aElement, const nsACString& aValue, nsACString& aSql,
                                     ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aElement);
  nsAutoString wide;
  nsresult rv = aElement->GetName(wide);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString name = Utf8(wide);
  NS_ENSURE_TRUE(ovSqlIsIdentifier(aTypeName) && ovSqlIsIdentifier(name), NS_ERROR_INVALID_ARG);
  aSql.AppendLiteral("INSERT INTO _");
  aSql.Append(aTypeName);
  aSql.Append('_');
  aSql.Append(name);
  aSql.AppendLiteral(" VALUES(?, ?);");
  rv = BindValue(nullptr, aId, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return BindValue(aElement, aValue, aParams);
}

nsresult ovSqlGenerator::DeleteValue(const nsACString& aTypeName, const nsACString& aId,
                                     nsISchemaElement* aElement, const nsACString& aElementName,
                                     const nsACString& aValue, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE(ovSqlIsIdentifier(aTypeName) && ovSqlIsIdentifier(aElementName), NS_ERROR_INVALID_ARG);
  aSql.AppendLiteral("DELETE FROM _");
  aSql.Append(aTypeName);
  aSql.Append('_');
  aSql.Append(aElementName);
  aSql.AppendLiteral(" WHERE ResourceId=? AND Value=?;");
  nsresult rv = BindValue(nullptr, aId, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return BindValue(aElement, aValue, aParams);
}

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

nsresult ovSqlGenerator::SelectValues(const nsACString& aTypeName, const nsACString& aId,
                                      const nsACString& aProperty, nsACString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_TRUE(ovSqlIsIdentifier(aTypeName) && ovSqlIsIdentifier(aProperty), NS_ERROR_INVALID_ARG);
  aSql.AssignLiteral("SELECT Value FROM _");
  aSql.Append(aTypeName);
  aSql.Append('_');
  aSql.Append(aProperty);
  aSql.AppendLiteral(" WHERE ResourceId=?;");
  aParams.clear();
  return BindValue(nullptr, aId, aParams);
}
