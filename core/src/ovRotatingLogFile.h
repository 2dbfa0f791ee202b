// Numbered text files in one directory, "ovelandi-%08u.<extension>": a new
// file when the current one reaches its size limit, at most a given number
// of files kept (the oldest deleted), old files deleted to make room when
// the disk is full. Each file starts with the UTF-8 byte-order mark and the
// derived service's header; a file left for the next one ends with a
// "continues in" mark and the next starts with a "continues from" mark.
//
// Files opened without synchronous writes gather what is written in a
// buffer (at most kBufferSize bytes) until Flush, rotation or Close; the
// owner decides when to flush. Synchronous files write every text at once.
//
// No lock of its own: the derived service calls it under its lock. It uses
// NSPR directly and never logs, since the logging service sits on top.
#ifndef OV_CORE_SRC_OVROTATINGLOGFILE_H_
#define OV_CORE_SRC_OVROTATINGLOGFILE_H_

#include <prio.h>

#include <memory>
#include <string>

#include "nscore.h"

class ovRotatingLogFile {
 public:
  // Files kept when a limit below 1 is asked for: the file being written
  // must never count as one to delete.
  static constexpr PRUint32 kDefaultFileLimit = 20;
  static constexpr PRUint32 kBufferSize = 32 * 1024;
  // The highest number eight digits can show; the next file after it is 1.
  static constexpr PRUint32 kLastNumber = 99999999;

  // aExtension: at most five characters, fixed by the derived class.
  // aMayBuffer: whether writes are gathered when the files are not
  // synchronous (the owner must then flush in time).
  ovRotatingLogFile(const char* aExtension, bool aMayBuffer);
  virtual ~ovRotatingLogFile();
  ovRotatingLogFile(const ovRotatingLogFile&) = delete;
  ovRotatingLogFile& operator=(const ovRotatingLogFile&) = delete;

  // Scans aDirectory, deletes what exceeds the limit and opens the file
  // numbered after the highest existing one. 0 or -1.
  PRInt32 Open(const char* aDirectory, PRUint32 aSizeLimit, PRUint32 aFileLimit, bool aSynchronous);
  // Appends aText; on a full disk deletes old files, oldest first, and
  // retries. -1 only when no old file is left to make room; other write
  // errors, and writes while no file is open, drop the text and give 0.
  // With a buffer the failure shows on the write (or Flush) that empties it.
  PRInt32 Write(const char* aText);
  PRInt32 Write(const char* aText, PRUint32 aLength);
  // Writes what the buffer holds. 0 or -1 as Write.
  PRInt32 Flush();
  bool HasPending() const { return mPendingLength != 0; }
  // Starts the next file when the size limit is reached. 0 or -1.
  PRInt32 Rotate();
  // Stores the limit and deletes older files at once.
  void SetFileLimit(PRUint32 aFileLimit);
  // -1 when no file is open.
  PRInt32 Close();

  bool IsOpen() const { return mFile != nullptr; }
  PRUint32 CurrentNumber() const { return mCurrentNumber; }
  PRUint32 FileLimit() const { return mFileLimit; }
  const char* Extension() const { return mExtension; }

  // Whether aName is "ovelandi-" + eight decimal digits + "." + aExtension;
  // its number in *aNumber.
  static bool ParseFileName(const char* aName, const char* aExtension, PRUint32* aNumber);
  // "ovelandi-%08u.<ext>" (no directory).
  static std::string FileName(PRUint32 aNumber, const char* aExtension);

  // Monotonic high-resolution counter and its ticks per second; the
  // services' elapsed times and durations are taken from it.
  static PRUint64 ReadCounter();
  static PRUint64 CounterFrequency();
  // Without overflow for any counter value.
  static PRUint64 CounterToMilliseconds(PRUint64 aTicks) {
    PRUint64 frequency = CounterFrequency();
    return aTicks / frequency * 1000 + aTicks % frequency * 1000 / frequency;
  }

 protected:
  // Writes the header line of the derived service (after the mark).
  virtual PRInt32 WriteHeader() = 0;
  // "<magic>/<major>.<minor>/GMT+hh/DST+hh/yyyy\n\n", the header both
  // services use.
  PRInt32 WriteStandardHeader(const char* aMagic, int aMajor, int aMinor);

 private:
  std::string PathOf(PRUint32 aNumber) const;
  // Calls aVisit(number) for every matching file of the directory.
  template <class F>
  void Scan(F&& aVisit) const;
  // Deletes every matching file at least the file limit older than the
  // current one (never the open one) and moves the oldest number past them.
  void PruneToLimit();
  PRInt32 Delete(PRUint32 aNumber);
  PRInt32 OpenNextFile();
  // Bytes written before the first failure.
  PRInt32 WriteRaw(const char* aText, PRUint32 aLength);
  PRInt32 WriteThrough(const char* aText, PRUint32 aLength);

  std::string mDirectory;
  const char* mExtension;
  PRUint32 mCurrentNumber = 0;
  PRUint32 mFileCount = 0;
  PRUint32 mBytesWritten = 0;
  PRUint32 mOldestNumber = 1;
  PRUint32 mFileLimit = kDefaultFileLimit;
  PRUint32 mSizeLimit = 0;
  PRFileDesc* mFile = nullptr;
  std::unique_ptr<char[]> mPending;
  PRUint32 mPendingLength = 0;
  const bool mMayBuffer;
  bool mSynchronous = false;
  bool mHasDirectory = false;
};

#endif  // OV_CORE_SRC_OVROTATINGLOGFILE_H_
