// Reads one address-book file of the mail client, in the Mork 1.4 text
// format, into memory: the columns, the value dictionary and every row
// with its cells. It takes only what the contact import needs; groups
// and transactions, table scopes and meta tables (but for their last
// row) are not honoured.
//
// A stored cell keeps its raw form: "=" and the unescaped literal, or
// "^" and a value id; ResolveValue turns it into the value. A void cell
// is empty.
//
// Not thread-safe: one thread reads a file and walks its rows. A reader
// is used for one file.
#ifndef OV_PEER_THUNDERBIRD_NSMORKREADER_H_
#define OV_PEER_THUNDERBIRD_NSMORKREADER_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsILineInputStream.h"
#include "nsString.h"
#include "nscore.h"

class nsIFile;

class nsMorkReader {
 public:
  struct Column {
    std::string mId;    // the hexadecimal text rows refer to it by
    std::string mName;
  };
  using Row = std::vector<std::string>;
  // Answers whether to go on.
  using RowCallback = bool (*)(const std::string& aRowId, const Row& aCells, void* aClosure);

  nsMorkReader() = default;
  nsMorkReader(const nsMorkReader&) = delete;
  nsMorkReader& operator=(const nsMorkReader&) = delete;

  nsresult Init();
  // Success, or the first error. A file whose first line is not the
  // Mork 1.4 header, and a dictionary the input ends in, fail with
  // NS_ERROR_FAILURE. The end of input always ends the read; a row still
  // open then keeps the cells read so far.
  nsresult ParseFile(nsIFile* aFile);

  PRUint32 GetColumnCount() const { return PRUint32(mColumns.size()); }
  const Column& GetColumn(PRUint32 aIndex) const { return mColumns[aIndex]; }
  // Every row, in no particular order, until the callback says stop.
  void ForEachRow(RowCallback aCallback, void* aClosure) const;
  PRUint32 GetRowCount() const { return PRUint32(mTable.size()); }
  // The cells of the last row met inside a meta table (empty if none).
  const Row& GetMetaRow() const { return mMetaRow; }
  // A stored cell text to its value: "^id" through the value dictionary
  // (empty when unknown), "=text" to the text, anything else to empty.
  void ResolveValue(const std::string& aCell, std::string& aValue) const;

  // Mork's escapes: "\" makes the next character literal; "$" and two
  // capital hexadecimal digits give that byte.
  static void Unescape(const char* aBegin, const char* aEnd, std::string& aOut);

 private:
  using StringMap = std::unordered_map<std::string, std::string>;
  // Ordered (id, name) pairs of one column dictionary.
  struct NameMap {
    std::vector<std::pair<std::string, std::string>> mPairs;
    std::unordered_map<std::string, size_t> mIndex;
    void Put(std::string aKey, std::string aValue);
  };
  using ColumnMap = std::unordered_map<std::string, PRUint32>;

  // The next logical line, continuations joined; false at the end of input
  // (mReadError tells a failing read from the end).
  bool NextLine(nsCString& aLine);
  template <class Map>
  nsresult ReadDictionary(nsCString& aLine, Map& aMap);
  // *aEnded: the input ended while a row was open.
  nsresult ReadTableLine(nsCString& aLine, const ColumnMap& aColumnMap, bool* aEnded);

  nsCOMPtr<nsILineInputStream> mLines;
  bool mAtEnd = false;
  nsresult mReadError = NS_OK;
  bool mDebug = false;

  std::vector<Column> mColumns;
  StringMap mValueMap;
  std::unordered_map<std::string, Row> mTable;
  Row mMetaRow;
};

#endif  // OV_PEER_THUNDERBIRD_NSMORKREADER_H_
