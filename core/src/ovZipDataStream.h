// Receives the data of one file entry of the zip writer: updates its CRC
// and sizes, deflates it when asked, writes it to the archive stream and
// completes the entry when closed. A failure on the way (or Abort) drops
// the entry: the writer keeps the complete ones and closes the archive.
#ifndef OV_CORE_SRC_OVZIPDATASTREAM_H_
#define OV_CORE_SRC_OVZIPDATASTREAM_H_

#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsIStreamListener.h"
#include "ovDeflateConverter.h"
#include "ovZipHeader.h"

class ovZipWriter;

class ovZipDataStream final : public nsIOutputStream, public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  ovZipDataStream() = default;

  // Compression below 1 stores; 1 to 9 deflates at that level.
  nsresult Init(ovZipWriter* aWriter, nsIOutputStream* aStream, ovZipHeader* aHeader, PRInt32 aCompression);
  // Drops the entry (no-op once closed).
  void Abort();

 private:
  ~ovZipDataStream();
  nsresult Fail(nsresult aResult);

  nsRefPtr<ovZipWriter> mWriter;
  nsCOMPtr<nsIOutputStream> mStream;
  nsRefPtr<ovZipHeader> mHeader;
  nsRefPtr<ovDeflateConverter> mConverter;
};

#endif  // OV_CORE_SRC_OVZIPDATASTREAM_H_
