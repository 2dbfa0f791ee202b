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
#include <string_view>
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
  // A row's cells: as many as the columns known when it was first met;
  // only the cells up to the last one set take room. The texts lie in the
  // reader's store: views stay valid while the reader lives and reads
  // nothing more.
  class Row {
   public:
    Row(const std::string* aStore, size_t aLength) : mStore(aStore), mLength(aLength) {}
    size_t size() const { return mLength; }
    bool empty() const { return mLength == 0; }
    // Empty for a void cell.
    std::string_view operator[](size_t aIndex) const {
      if (aIndex >= mCells.size()) return {};
      return std::string_view(mStore->data() + mCells[aIndex].mOffset, mCells[aIndex].mLength);
    }

   private:
    friend class nsMorkReader;
    struct Span {
      PRUint32 mOffset = 0;
      PRUint32 mLength = 0;
    };
    const std::string* mStore;
    std::vector<Span> mCells;
    size_t mLength;
  };
  // Answers whether to go on.
  using RowCallback = bool (*)(const std::string& aRowId, const Row& aCells, void* aClosure);

  explicit nsMorkReader(size_t aMaxCells = kMaxCells) : mMaxCells(aMaxCells) {}
  nsMorkReader(const nsMorkReader&) = delete;
  nsMorkReader& operator=(const nsMorkReader&) = delete;

  // Cells a book may take in all (a hostile book with many columns and
  // many rows would otherwise take memory by their product); beyond it
  // the read fails with NS_ERROR_OUT_OF_MEMORY.
  static constexpr size_t kMaxCells = size_t(1) << 23;

  nsresult Init();
  // Success, or the first error. A file whose first line is not the
  // Mork 1.4 header, and a dictionary the input ends in, fail with
  // NS_ERROR_FAILURE; a book beyond its cells bound with
  // NS_ERROR_OUT_OF_MEMORY. The end of input always ends the read; a row still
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
  void ResolveValue(std::string_view aCell, std::string& aValue) const;

  // Mork's escapes: "\" makes the next character literal; "$" and two
  // capital hexadecimal digits give that byte.
  static void Unescape(const char* aBegin, const char* aEnd, std::string& aOut);
  static void UnescapeAppend(const char* aBegin, const char* aEnd, std::string& aOut);

 private:
  // Ordered (id, name) pairs of one column dictionary.
  struct NameMap {
    std::vector<std::pair<std::string, std::string>> mPairs;
    std::unordered_map<std::string, size_t> mIndex;
    void Put(std::string aKey, std::string aValue);
  };
  // Looked up by views of the line, without a copy.
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const { return std::hash<std::string_view>()(aText); }
  };
  using ColumnMap = std::unordered_map<std::string, PRUint32, ViewHash, std::equal_to<>>;
  using StringMap = std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>>;

  // The next logical line, continuations joined; false at the end of input
  // (mReadError tells a failing read from the end).
  bool NextLine(nsCString& aLine);
  template <class Map>
  nsresult ReadDictionary(nsCString& aLine, Map& aMap);
  // *aEnded: the input ended while a row was open.
  nsresult ReadTableLine(nsCString& aLine, const ColumnMap& aColumnMap, bool* aEnded);
  // Stores aText at aIndex (below the row's length); false when the book
  // would take more than its bound of cells (or 4 GB of text).
  bool SetCell(Row& aRow, size_t aIndex, const std::string& aText);
  void ClearRow(Row& aRow, size_t aLength);

  nsCOMPtr<nsILineInputStream> mLines;
  bool mAtEnd = false;
  nsresult mReadError = NS_OK;
  bool mDebug = false;

  std::vector<Column> mColumns;
  StringMap mValueMap;
  std::unordered_map<std::string, Row> mTable;
  // Every cell text, one after the other.
  std::string mStore;
  Row mMetaRow{&mStore, 0};
  size_t mMaxCells;
  size_t mCellsTaken = 0;
};

#endif  // OV_PEER_THUNDERBIRD_NSMORKREADER_H_
