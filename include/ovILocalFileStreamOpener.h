// The stream opener of one local file, `@ovelandi/file/stream-opener;1`
// (see ovIFileStreamOpener.h). The owner sets its lock wrapper, then the
// file; SetFile and MoveTo hold the owner's lock (taken through the
// wrapper, so the caller must not hold it), and answer
// NS_ERROR_NOT_INITIALIZED without a wrapper that has a lock. Streams open
// on the file set last, and after MoveTo on the moved file. Data files are
// made with mode 0600, their folders with 0700. Any thread may call.
//
// MoveTo(destination): reserves the destination's name, or a free variant
// of it when that name is taken ("name-1.ext" ...; the destination object
// then names the variant), and renames the file onto it. On failure the
// file stays where it was, the opener keeps serving it and a reserved
// empty file is removed again. NS_ERROR_NOT_AVAILABLE without a file,
// NS_ERROR_NULL_POINTER without a destination.
//
// MoveOnto(reserved): renames the file onto a name the caller reserved
// before (its own empty file, or no file), replacing what is there; the
// caller records the name first, so a process ended at any point finds
// the data under one of two names it knows. On failure the file stays
// where it was and is served; the reservation is the caller's to remove.
// Errors as MoveTo's.
//
// SyncData(): makes what was written to the file so far durable
// (fdatasync; any descriptor of a file makes all its written pages
// durable, so this covers every stream opened on it). Holds no lock of the
// owner's, only the opener's own, so opens and moves wait for it and
// writers do not. Succeeds without a file or when the file does not exist
// (nothing was written to it); a failing sync is returned.
#ifndef OV_INCLUDE_OVILOCALFILESTREAMOPENER_H_
#define OV_INCLUDE_OVILOCALFILESTREAMOPENER_H_

#include "ovIFileStreamOpener.h"

class nsILocalFile;

#define OV_ILOCALFILESTREAMOPENER_IID \
  { 0x39b53649, 0x673d, 0x438a, { 0xae, 0x45, 0x34, 0xf9, 0xc4, 0x28, 0x50, 0x66 } }

class ovILocalFileStreamOpener : public ovIFileStreamOpener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCALFILESTREAMOPENER_IID)

  NS_IMETHOD SetFile(nsILocalFile* aFile) = 0;
  NS_IMETHOD MoveTo(nsILocalFile* aDestination) = 0;
  NS_IMETHOD MoveOnto(nsILocalFile* aReserved) = 0;
  NS_IMETHOD SyncData() = 0;
};

#define OV_DECL_OVILOCALFILESTREAMOPENER                  \
  NS_IMETHOD SetFile(nsILocalFile* aFile) override;       \
  NS_IMETHOD MoveTo(nsILocalFile* aDestination) override; \
  NS_IMETHOD MoveOnto(nsILocalFile* aReserved) override;  \
  NS_IMETHOD SyncData() override;

#endif  // OV_INCLUDE_OVILOCALFILESTREAMOPENER_H_
