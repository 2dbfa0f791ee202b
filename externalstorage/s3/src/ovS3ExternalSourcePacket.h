// Reads an ExternalSource packet a sharer sent: where the encrypted copy
// of one of its files lies and its key.
//
//   SourceURI      the object id: 40 lowercase hexadecimal characters
//   FileId         the id of the shared File
//   Type           "s3" (any other word is still taken as "s3")
//   SymKey         Base64 of a 32-byte AES-256 key
//   InitialVector  Base64 of the 16-byte IV
//
// Everything is outside input: a missing element, an object id of another
// form, a text with a control character, or a key or IV of another length
// is NS_ERROR_INVALID_ARG and nothing is read out (a shorter key would be
// imported as AES-128 or -192, and no IV as none at all, and the object
// could never be read). Who sent it is not checked here. Any thread; the
// packet is only read.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3EXTERNALSOURCEPACKET_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3EXTERNALSOURCEPACKET_H_

#include "nsString.h"

class ovIXmlPacket;

class ovS3ExternalSourcePacket {
 public:
  static constexpr PRUint32 kKeyLength = 32;
  static constexpr PRUint32 kIvLength = 16;

  struct Source {
    nsCString mUri, mFileId, mKey, mIv;
  };

  static nsresult Read(ovIXmlPacket* aPacket, Source* aResult);
  // 40 lowercase hexadecimal characters.
  static bool IsObjectId(const nsACString& aText);
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3EXTERNALSOURCEPACKET_H_
