// One run of the mail-client contact import: searches the directories of
// its search list for address books ("abook" in the file's name), reads
// each with the Mork reader and hands every row with an e-mail address to
// the request as a new Peer resource, on the background pool through a
// process runner. The request is reached through an asynchronous proxy
// on the user-interface thread; OnRequestFinished (any thread) drops it,
// and the run stops at its next row or step without Finish.
//
// The search is bounded: at most kMaxEntries directory entries (or the
// bound given) are looked at in one run, directories whose name holds "ozilla" (which keep their
// parent's depth) are followed at most kMaxKeptDepth times in a row, and
// /proc and /sys are never entered.
#ifndef OV_PEER_THUNDERBIRD_OVTHUNDERBIRDCONTACTIMPORTREQUESTIMP_H_
#define OV_PEER_THUNDERBIRD_OVTHUNDERBIRDCONTACTIMPORTREQUESTIMP_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsString.h"
#include "ovIBackgroundProcess.h"
#include "ovIContactImportRequest.h"
#include "peer/thunderbird/nsMorkReader.h"

class ovIResourceDesc;
class ovIResourceFactory;
class nsISchemaComplexType;

// A directory to search and how many levels below it may still be.
struct ovContactSearchEntry {
  nsCOMPtr<nsIFile> mDirectory;
  PRInt32 mDepth = 0;
  // Levels passed through "ozilla" directories in a row.
  PRUint32 mKept = 0;
};
using ovContactSearchList = std::deque<ovContactSearchEntry>;

class ovThunderbirdContactImportRequestImp final : public ovIContactImportRequestImp, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONTACTIMPORTREQUESTIMP
  OV_DECL_OVIBACKGROUNDPROCESS

  static constexpr PRUint32 kMaxEntries = 200000;
  static constexpr PRUint32 kMaxKeptDepth = 4;

  explicit ovThunderbirdContactImportRequestImp(const ovContactSearchList& aSearch,
                                                PRUint32 aMaxEntries = kMaxEntries);

  // Column choosers: names in order of preference, and the index found
  // for each.
  struct Chooser {
    std::vector<std::string> mNames;
    std::vector<PRInt64> mIndex;
    explicit Chooser(std::vector<std::string> aNames);
    void Find(const nsMorkReader& aReader);
    // The first non-empty value of the columns found, in order.
    bool Pick(const nsMorkReader& aReader, const nsMorkReader::Row& aRow, std::string& aValue) const;
  };

 private:
  ~ovThunderbirdContactImportRequestImp();

  nsresult SearchDirectory(const ovContactSearchEntry& aEntry);
  nsresult ReadBook(nsIFile* aBook);
  nsresult ExtractContact(const nsMorkReader::Row& aRow);
  static bool OnRow(const std::string& aId, const nsMorkReader::Row& aCells, void* aClosure);
  // False stops the walk (the request is gone).
  bool TakeRow(const nsMorkReader::Row& aCells);
  void Narrow(nsIFile* aBook);
  nsCOMPtr<ovIContactImportRequestSink> Request();
  void Step();

  // Guards the request, which OnRequestFinished clears.
  ovMutex mLock;
  nsCOMPtr<ovIContactImportRequestSink> mRequest OV_GUARDED_BY(mLock);
  bool mStarted OV_GUARDED_BY(mLock) = false;

  const PRUint32 mMaxEntries;
  // The run's own, on the runner's thread.
  ovContactSearchList mSearch;
  std::deque<nsCOMPtr<nsIFile>> mBooks;
  nsCOMPtr<nsISchemaComplexType> mPeerType;
  nsCOMPtr<ovIResourceFactory> mFactory;
  std::unique_ptr<nsMorkReader> mReader;
  Chooser mEmail;
  Chooser mName;
  PRUint32 mBooksTaken = 0;
  PRUint32 mCorrupted = 0;
  PRUint32 mEmpty = 0;
  PRUint32 mContacts = 0;
  PRInt32 mStep = 0;
  PRInt32 mStepCount = 1;
  bool mNarrowed = false;
  PRUint32 mEntriesSeen = 0;
};

#endif  // OV_PEER_THUNDERBIRD_OVTHUNDERBIRDCONTACTIMPORTREQUESTIMP_H_
