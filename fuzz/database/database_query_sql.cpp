// Random clause trees through the translation of queries: whatever the
// generator accepts must prepare and run on the real schema with exactly
// as many parameters as placeholders; anything else must be refused.
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ResourceFuzzSupport.h"
#include "database/src/ovDatabaseInfo.h"
#include "database/src/ovSqlGenerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "resource/src/ovResourceItemQuery.h"
#include "resource/src/ovResourceListQuery.h"
#include "tests/resource/src/RefusingResource.h"
#include "ovIXmlSchemaUtils.h"

namespace {

// Input bytes are spent in order to build a query tree, which is then translated in four ways, and
// each translation that succeeds is run in SQLite. Reader hands out the bytes, Fill turns them
// into conditions, orderings and limits, and RunChecked binds the parameters and steps the
// statements. The first input sets up the description manager, generator, in-memory database and
// table list, and later inputs reuse them. RunChecked therefore has to leave the database as it
// found it. A translation that fails counts as a refusal and is skipped.
class Reader {
 public:
  Reader(const uint8_t* aData, size_t aSize) : mData(aData), mSize(aSize) {}
  bool Empty() const { return mPos >= mSize; }
  // Gives 0 once the input is used up, so callers can ask for choices without checking the size
  // first.
  uint8_t Byte() { return Empty() ? 0 : mData[mPos++]; }
  // The length byte gives 0 to 11 characters: 14 asks for 14 % 12 = 2. The text is shorter when
  // the input ends first.
  std::string Text() {
    std::string out;
    for (size_t n = Byte() % 12; n && !Empty(); --n) out.push_back(char(Byte()));
    return out;
  }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mPos = 0;
};

// "Name;--" would end a statement and comment out its rest if a name reached the SQL unchecked.
// Adding entries changes the modulus, and with it the names that stored inputs select.
const char* const kNames[] = {"Id",      "Name",         "Hash", "Size",          "Item",  "ParentId",
                              "OwnerId", "ReceiveStatus", "New", "DownloadedBy", "Nothing", "Name;--",
                              "",        "MimeType",      "Version", "InfoHash"};
const char* const kTypes[] = {"File", "List", "Resource", "Image"};
const char* const kListTypes[] = {"List", "FileList"};

// The list an item query names: only its id is read.
class IdOnlyResource final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  explicit IdOnlyResource(const std::string& aId) : mId(aId.c_str()) {}
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult = mId;
    return NS_OK;
  }

 private:
  // Private because the object is reference counted: Release deletes it, so it has to live on the
  // heap behind a smart pointer.
  ~IdOnlyResource() override = default;
  nsCString mId;
};
NS_IMPL_ISUPPORTS(IdOnlyResource, ovIResource)

void Fill(ovIResourceQuery* aQuery, ovIQueryClause* aClause, Reader& aIn, int aDepth) {
  // Each round spends one byte on the operation. A byte such as 11 (11 % 6 = 5) returns from this
  // level only, and the caller goes on with the next bytes; without it the first nested clause
  // would use up all the input.
  while (!aIn.Empty()) {
    const uint8_t op = aIn.Byte();
    switch (op % 6) {
      case 0: {
        const char* name = kNames[aIn.Byte() % (sizeof(kNames) / sizeof(*kNames))];
        const PRUint16 which = aIn.Byte() % 10;
        // c_str() cuts the value at its first zero byte.
        aClause->AddCondition(nsCString(name), which, nsCString(aIn.Text().c_str()));
        break;
      }
      case 1: {
        // Bounds the recursion at depth 6. The break leaves the switch, not the loop, so this
        // level goes on with the next operation.
        if (aDepth >= 6) break;
        nsCOMPtr<ovIQueryClause> one, two;
        if (NS_FAILED(aQuery->CreateClause(getter_AddRefs(one))) ||
            NS_FAILED(aQuery->CreateClause(getter_AddRefs(two))))
          break;
        // The first clause takes bytes until its own end, and the second gets what follows. If
        // nothing is left the second stays empty, so OR with an empty side is covered as well.
        Fill(aQuery, one, aIn, aDepth + 1);
        Fill(aQuery, two, aIn, aDepth + 1);
        aClause->AddOrCondition(one, two);
        break;
      }
      case 2: {
        if (aDepth >= 6) break;
        nsCOMPtr<ovIQueryClause> metadata;
        if (NS_FAILED(aClause->CreateMetadataSubquery(getter_AddRefs(metadata))) || !metadata) break;
        Fill(aQuery, metadata, aIn, aDepth + 1);
        break;
      }
      case 3:
        aQuery->AddOrdering(nsCString(kNames[aIn.Byte() % (sizeof(kNames) / sizeof(*kNames))]), aIn.Byte() % 4);
        break;
      case 4:
        // Applies to the whole query even from a nested clause, and a later operation replaces it.
        // The limit is 0 to 3, so a limit of zero rows is tried too.
        aQuery->SetLimit(aIn.Byte() % 4);
        aQuery->SetOffset(aIn.Byte());
        break;
      default:
        return;
    }
  }
}

// Runs the statements in a transaction that is rolled back; aborts when a
// statement the generator made does not prepare or run, or when the
// parameters and placeholders differ in number.
void RunChecked(sqlite3* aDb, const std::string& aSql, const ovSqlParameters& aParams) {
  // Deletions really run, so without the rollback one input would change the shared database for
  // the next.
  xmlfuzz::Check(sqlite3_exec(aDb, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK);
  // Counts across all statements, because the parameters form one flat list: statements with 2 and
  // 1 placeholders take entries 0 and 1, then 2.
  size_t used = 0;
  std::stringstream statements(aSql);
  std::string text;
  // Splitting at every semicolon relies on the generator never writing one inside a name or
  // literal; such a statement would be cut in two.
  while (std::getline(statements, text, ';')) {
    // A blank piece would prepare to a null statement, which cannot be stepped.
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(aDb, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      fprintf(stderr, "does not prepare: %s: %s\n", text.c_str(), sqlite3_errmsg(aDb));
      xmlfuzz::Check(false);
    }
    const int count = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= count; ++i, ++used) {
      xmlfuzz::Check(used < aParams.size());
      const ovSqlParameter& p = aParams[used];
      // The kind matters because SQLite never finds a blob equal to a text, even with the same
      // bytes.
      if (p.kind == ovSqlParameter::BLOB)
        sqlite3_bind_blob(statement, i, p.value.get(), int(p.value.Length()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_text(statement, i, p.value.get(), int(p.value.Length()), SQLITE_TRANSIENT);
    }
    int step;
    // Rows are discarded, but stepping goes on to the end because an error can appear after the
    // first rows.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (step != SQLITE_DONE) fprintf(stderr, "does not run: %s: %s\n", text.c_str(), sqlite3_errmsg(aDb));
    xmlfuzz::Check(step == SQLITE_DONE);
    sqlite3_finalize(statement);
  }
  // The check in the loop catches too few parameters; this one catches parameters left over.
  xmlfuzz::Check(used == aParams.size());
  xmlfuzz::Check(sqlite3_exec(aDb, "ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static nsCOMPtr<ovIResourceDescManager> sManager;
  static ovSqlGenerator* sGenerator = nullptr;
  static sqlite3* sDb = nullptr;
  static std::vector<ovSqlGenerator::KeyedTable> sTables;
  // sManager doubles as the mark that the setup was done.
  if (!sManager) {
    resfuzz::StartResources({"Resource.rng", "Source.rng", "File.rng", "Image.rng", "List.rng", "TorrentInfo.rng",
                             "TorrentFileInfo.rng"});
    sManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    xmlfuzz::Check(sManager);
    nsCOMPtr<ovIXmlSchemaUtils> utils = do_CreateInstance(OV_XMLSCHEMAUTILS_CONTRACTID);
    xmlfuzz::Check(utils);
    nsCOMPtr<ovIDatabaseInfo> info = new ovDatabaseInfo();
    sGenerator = new ovSqlGenerator(info, utils);
    sGenerator->SetDescriptionManager(sManager);
    xmlfuzz::Check(sqlite3_open(":memory:", &sDb) == SQLITE_OK);
    std::ifstream ddl(OV_DATABASE_DDL);
    std::stringstream text;
    text << ddl.rdbuf();
    // A file that cannot be read gives an empty text, which SQLite would run without complaint,
    // leaving no tables.
    xmlfuzz::Check(!text.str().empty());
    xmlfuzz::Check(sqlite3_exec(sDb, text.str().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_stmt* keyed = nullptr;
    // Reads the table and column pairs for DeleteByQuery from the schema itself. A table with two
    // of these columns gives two entries.
    xmlfuzz::Check(sqlite3_prepare_v2(sDb,
                                      "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                                      "WHERE m.type='table' AND p.name IN ('Id','ResourceId','ParentId');",
                                      -1, &keyed, nullptr) == SQLITE_OK);
    while (sqlite3_step(keyed) == SQLITE_ROW)
      sTables.push_back({nsCString(reinterpret_cast<const char*>(sqlite3_column_text(keyed, 0))),
                         nsCString(reinterpret_cast<const char*>(sqlite3_column_text(keyed, 1)))});
    sqlite3_finalize(keyed);
  }
  Reader in(aData, aSize);
  // A plain query, the items of a list (or of no list), or the lists
  // holding matching items.
  const uint8_t kind = in.Byte() % 3;
  nsCOMPtr<ovIResourceDesc> desc;
  // Bytes 5 and 3 give kind 2 and then kListTypes[1], "FileList".
  const char* typeName = kind == 2 ? kListTypes[in.Byte() % 2] : kTypes[in.Byte() % 4];
  if (NS_FAILED(sManager->GetDescription(nsCString(typeName), getter_AddRefs(desc))) || !desc) return 0;
  nsCOMPtr<ovIResourceQuery> query;
  // The query that Fill adds to. It is the translated query itself, except for kind 2, where it is
  // the item query inside the list query.
  nsCOMPtr<ovIResourceQuery> conditions;
  if (kind == 0) {
    query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
    xmlfuzz::Check(query && NS_SUCCEEDED(query->SetItemDesc(desc)));
    conditions = query;
  } else if (kind == 1) {
    nsRefPtr<ovResourceItemQuery> items = new ovResourceItemQuery();
    xmlfuzz::Check(NS_SUCCEEDED(items->Init()) && NS_SUCCEEDED(items->SetItemDesc(desc)));
    // An even byte leaves the list unset, so an item query without a list is translated too.
    if (in.Byte() % 2) {
      nsCOMPtr<ovIResource> list = new IdOnlyResource(in.Text());
      xmlfuzz::Check(NS_SUCCEEDED(items->SetList(list)));
    }
    query = items.get();
    conditions = query;
  } else {
    nsRefPtr<ovResourceListQuery> lists = new ovResourceListQuery();
    xmlfuzz::Check(NS_SUCCEEDED(lists->Init()) && NS_SUCCEEDED(lists->SetItemDesc(desc)));
    xmlfuzz::Check(NS_SUCCEEDED(lists->GetItemQuery(getter_AddRefs(conditions))) && conditions);
    query = lists.get();
  }
  nsCOMPtr<ovIQueryClause> root;
  xmlfuzz::Check(NS_SUCCEEDED(conditions->GetRootClause(getter_AddRefs(root))));
  Fill(conditions, root, in, 0);

  // All four translations use the same query object, each with fresh text and parameters, and a
  // refusal of one does not stop the others.
  for (int which = 0; which < 4; ++which) {
    nsCString sql;
    ovSqlParameters params;
    nsresult rv = which == 0   ? sGenerator->SelectQuery(query, sql, params)
                  : which == 1 ? sGenerator->SelectCount(query, sql, params)
                  : which == 2 ? sGenerator->SelectExists(query, sql, params)
                               : sGenerator->DeleteByQuery(query, sTables, sql, params);
    if (NS_FAILED(rv)) continue;
    RunChecked(sDb, std::string(sql.get(), sql.Length()), params);
  }
  return 0;
}
