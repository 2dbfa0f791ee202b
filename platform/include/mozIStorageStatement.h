// A prepared SQLite statement of a connection (see mozIStorageConnection).
//
// Threads: a statement is used by one thread at a time, normally the one
// that prepared it; it is finalized on the preparing thread (a last
// release elsewhere posts the finalization to that thread's event queue,
// or finalizes at once when that thread has none or it stopped accepting
// events). The statement keeps its connection alive.
//
// Parameters and columns are counted from 0. Binds hold until the next
// bind of the same index (Reset keeps them). Text is bound and read as
// UTF-8, blobs as bytes: the kinds never mix (a text starting with any
// byte stays text). An index out of range: NS_ERROR_INVALID_ARG.
//
// ExecuteStep(out hasRow) runs to the next row: true with the row's
// columns readable, false at the end (the statement then needs Reset
// before it runs again). Execute() runs to the end, discarding rows, and
// resets. Reset() makes it ready to run again. Column getters need a
// current row (NS_ERROR_NOT_AVAILABLE otherwise); a NULL reads as "" or 0.
// A failed step records the connection's last error and resets the
// statement, which stays usable.
//
// GetState: MOZ_STORAGE_STATEMENT_READY before the first step and after a
// Reset, MOZ_STORAGE_STATEMENT_EXECUTING while rows are being read,
// MOZ_STORAGE_STATEMENT_INVALID after the end until Reset.
// GetUTF8Strings reads aCount columns from aFirst into aValues[0..] under
// one take of the connection's lock (a row read whole); nothing is written
// when the range does not fit the row.
// GetNativeStatement: the sqlite3_stmt, owned by the statement.
#ifndef OV_PLATFORM_MOZISTORAGESTATEMENT_H_
#define OV_PLATFORM_MOZISTORAGESTATEMENT_H_

#include "nsISupports.h"
#include "nsString.h"

struct sqlite3_stmt;

#define MOZ_ISTORAGESTATEMENT_IID \
  { 0xb1243f1a, 0x44cd, 0x491c, { 0xa2, 0x04, 0x8d, 0xde, 0xf6, 0xf2, 0x75, 0x62 } }

#define MOZ_STORAGE_STATEMENT_INVALID 0
#define MOZ_STORAGE_STATEMENT_READY 1
#define MOZ_STORAGE_STATEMENT_EXECUTING 2

// Kinds of a column's value in the current row.
#define MOZ_STORAGE_VALUE_TYPE_NULL 0
#define MOZ_STORAGE_VALUE_TYPE_INTEGER 1
#define MOZ_STORAGE_VALUE_TYPE_FLOAT 2
#define MOZ_STORAGE_VALUE_TYPE_TEXT 3
#define MOZ_STORAGE_VALUE_TYPE_BLOB 4

class mozIStorageStatement : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(MOZ_ISTORAGESTATEMENT_IID)

  NS_IMETHOD GetState(PRInt32* aState) = 0;
  NS_IMETHOD GetParameterCount(PRUint32* aCount) = 0;
  NS_IMETHOD BindUTF8StringParameter(PRUint32 aIndex, const nsACString& aValue) = 0;
  NS_IMETHOD BindBlobParameter(PRUint32 aIndex, const PRUint8* aValue, PRUint32 aLength) = 0;
  NS_IMETHOD BindInt64Parameter(PRUint32 aIndex, PRInt64 aValue) = 0;
  NS_IMETHOD BindNullParameter(PRUint32 aIndex) = 0;
  NS_IMETHOD ExecuteStep(PRBool* aHasRow) = 0;
  NS_IMETHOD Execute() = 0;
  NS_IMETHOD Reset() = 0;
  NS_IMETHOD GetColumnCount(PRUint32* aCount) = 0;
  NS_IMETHOD GetColumnName(PRUint32 aIndex, nsACString& aName) = 0;
  NS_IMETHOD GetTypeOfIndex(PRUint32 aIndex, PRInt32* aType) = 0;
  NS_IMETHOD GetUTF8String(PRUint32 aIndex, nsACString& aValue) = 0;
  NS_IMETHOD GetUTF8Strings(PRUint32 aFirst, PRUint32 aCount, nsACString* const* aValues) = 0;
  NS_IMETHOD GetInt64(PRUint32 aIndex, PRInt64* aValue) = 0;
  // The bytes of a blob (a text column reads as its UTF-8 bytes).
  NS_IMETHOD GetBlob(PRUint32 aIndex, nsACString& aBytes) = 0;
  NS_IMETHOD GetIsNull(PRUint32 aIndex, PRBool* aIsNull) = 0;
  NS_IMETHOD_(sqlite3_stmt*) GetNativeStatement() = 0;
};

#define NS_DECL_MOZISTORAGESTATEMENT                                                        \
  NS_IMETHOD GetState(PRInt32* aState) override;                                            \
  NS_IMETHOD GetParameterCount(PRUint32* aCount) override;                                  \
  NS_IMETHOD BindUTF8StringParameter(PRUint32 aIndex, const nsACString& aValue) override;   \
  NS_IMETHOD BindBlobParameter(PRUint32 aIndex, const PRUint8* aValue, PRUint32 aLength) override; \
  NS_IMETHOD BindInt64Parameter(PRUint32 aIndex, PRInt64 aValue) override;                  \
  NS_IMETHOD BindNullParameter(PRUint32 aIndex) override;                                   \
  NS_IMETHOD ExecuteStep(PRBool* aHasRow) override;                                         \
  NS_IMETHOD Execute() override;                                                            \
  NS_IMETHOD Reset() override;                                                              \
  NS_IMETHOD GetColumnCount(PRUint32* aCount) override;                                     \
  NS_IMETHOD GetColumnName(PRUint32 aIndex, nsACString& aName) override;                    \
  NS_IMETHOD GetTypeOfIndex(PRUint32 aIndex, PRInt32* aType) override;                      \
  NS_IMETHOD GetUTF8String(PRUint32 aIndex, nsACString& aValue) override;                   \
  NS_IMETHOD GetUTF8Strings(PRUint32 aFirst, PRUint32 aCount, nsACString* const* aValues) override; \
  NS_IMETHOD GetInt64(PRUint32 aIndex, PRInt64* aValue) override;                           \
  NS_IMETHOD GetBlob(PRUint32 aIndex, nsACString& aBytes) override;                         \
  NS_IMETHOD GetIsNull(PRUint32 aIndex, PRBool* aIsNull) override;                          \
  NS_IMETHOD_(sqlite3_stmt*) GetNativeStatement() override;

#endif  // OV_PLATFORM_MOZISTORAGESTATEMENT_H_
