// The zip writer: record layouts byte for byte, directories, reopening,
// additions and deletions in place, refusals, failures that lose only one
// entry, and the Debian zip tools as the other side.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "StreamsTestSupport.h"
#include "ZipTestSupport.h"
#include "nsIOutputStream.h"
#include "nsIZipEntry.h"
#include "nsMemory.h"

using streamstest::LocalFile;
using streamstest::NoiseBytes;
using streamstest::Quoted;
using streamstest::ReadFile;
using streamstest::RunCommand;
using streamstest::ScratchDir;
using streamstest::TextBytes;
using streamstest::WriteFile;
using ziptest::AddBytes;
using ziptest::ExpectPeersAccept;
using ziptest::Extracted;
using ziptest::FixedTime;
using ziptest::Get16;
using ziptest::Get32;
using ziptest::OpenArchive;

namespace {

// Writes archives through the writer, closes them and inspects the bytes at computed offsets or
// hands the file to unzip, zipinfo, zipdetails and Python. Many tests then reopen the archive for
// editing and compare it with a copy read beforehand or with an archive built directly in the
// wanted state. Since edits reach the archive's path at closing, files are read back after Close
// or after the block that releases the writer. Others damage or rearrange a good archive by hand
// before opening it, and one checks the CRC code against zlib.
constexpr PRInt32 kCreate = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;
constexpr PRInt32 kEdit = PR_RDWR;

TEST(ZipWriter, OneStoredEntryByteForByte) {
  ScratchDir dir;
  std::string path = dir / "a.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, PR_WRONLY | PR_CREATE_FILE);
    AddBytes(zip, "hello", "abc");
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  std::string z = ReadFile(path);
  // Local header 30 + name 5 + data 3 = 38, central header 46 + 5 = 51, end record 22: 111 in all.
  // The offsets used below follow from these sums.
  ASSERT_EQ(z.size(), 111u);
  PRUint16 dosTime, dosDate;
  ovZipHeader::DosTime(FixedTime(), dosTime, dosDate);
  // Local header.
  EXPECT_EQ(Get32(z, 0), 0x04034B50u);
  EXPECT_EQ(Get16(z, 4), 20);
  // Bit 11 marks the name as UTF-8. It is set even for a plain ASCII name such as this one.
  EXPECT_EQ(Get16(z, 6), 0x0800);
  EXPECT_EQ(Get16(z, 8), 0);
  EXPECT_EQ(Get16(z, 10), dosTime);
  EXPECT_EQ(Get16(z, 12), dosDate);
  EXPECT_EQ(Get32(z, 14), 0x352441C2u);
  EXPECT_EQ(Get32(z, 18), 3u);
  EXPECT_EQ(Get32(z, 22), 3u);
  EXPECT_EQ(Get16(z, 26), 5);
  EXPECT_EQ(Get16(z, 28), 0);
  EXPECT_EQ(z.substr(30, 8), "helloabc");
  // Central header at 38.
  EXPECT_EQ(Get32(z, 38), 0x02014B50u);
  // The low byte is format version 2.0. The high byte, the system of origin, is zero for MS-DOS,
  // which is why the external attributes are read as DOS ones.
  EXPECT_EQ(Get16(z, 42), 20);
  EXPECT_EQ(Get16(z, 44), 20);
  EXPECT_EQ(Get16(z, 46), 0x0800);
  EXPECT_EQ(Get16(z, 48), 0);
  EXPECT_EQ(Get32(z, 54), 0x352441C2u);
  EXPECT_EQ(Get32(z, 58), 3u);
  EXPECT_EQ(Get32(z, 62), 3u);
  EXPECT_EQ(Get16(z, 66), 5);
  EXPECT_EQ(Get16(z, 68), 0);
  EXPECT_EQ(Get16(z, 70), 0);
  EXPECT_EQ(Get32(z, 76), 0u);  // external attributes of a file
  EXPECT_EQ(Get32(z, 80), 0u);  // its local header's offset
  EXPECT_EQ(z.substr(84, 5), "hello");
  // End record at 89.
  EXPECT_EQ(Get32(z, 89), 0x06054B50u);
  EXPECT_EQ(Get16(z, 93), 0);
  EXPECT_EQ(Get16(z, 95), 0);
  EXPECT_EQ(Get16(z, 97), 1);
  EXPECT_EQ(Get16(z, 99), 1);
  // Size and offset of the central directory: 51 bytes starting at 38, which together give 89, the
  // position of this end record.
  EXPECT_EQ(Get32(z, 101), 51u);
  EXPECT_EQ(Get32(z, 105), 38u);
  EXPECT_EQ(Get16(z, 109), 0);
  ExpectPeersAccept(path);
  EXPECT_EQ(Extracted(path, "hello"), "abc");
}

TEST(ZipWriter, DirectoriesAndDeflatedEntriesAsZipinfoSeesThem) {
  ScratchDir dir;
  std::string path = dir / "d.zip";
  std::string text = TextBytes(100000);
  WriteFile(dir / "text", text);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    nsCOMPtr<nsIZipEntry> entry;
    ASSERT_EQ(zip->AddDirectoryEntry(nsCString("docs"), FixedTime(), getter_AddRefs(entry)), NS_OK);
    char* name = nullptr;
    ASSERT_EQ(entry->GetName(&name), NS_OK);
    EXPECT_STREQ(name, "docs/");
    // GetName hands out a copy that the caller must free.
    nsMemory::Free(name);
    // The slash is added before the name is looked up, so "docs" and "docs/" both collide with the
    // stored "docs/".
    EXPECT_EQ(zip->AddDirectoryEntry(nsCString("docs"), FixedTime(), getter_AddRefs(entry)),
              NS_ERROR_FILE_ALREADY_EXISTS);
    EXPECT_EQ(zip->AddDirectoryEntry(nsCString("docs/"), FixedTime(), getter_AddRefs(entry)),
              NS_ERROR_FILE_ALREADY_EXISTS);
    AddBytes(zip, "docs/t\xC3\xA9xt.txt", text, 6);
    ASSERT_EQ(zip->FindEntry(nsCString("docs/t\xC3\xA9xt.txt"), getter_AddRefs(entry)), NS_OK);
    ASSERT_TRUE(entry);
    PRUint16 method = 0;
    PRUint32 crc = 0, size = 0, realSize = 0;
    entry->GetCompression(&method);
    entry->GetCRC32(&crc);
    entry->GetSize(&size);
    entry->GetRealSize(&realSize);
    EXPECT_EQ(method, 8);
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
    EXPECT_EQ(realSize, text.size());
    EXPECT_LT(size, text.size());
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  ExpectPeersAccept(path);
  std::string names;
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import zipfile,sys;z=zipfile.ZipFile(sys.argv[1]);"
                       "[print(i.filename,i.flag_bits,i.external_attr,z.read(i)==open(sys.argv[2],'rb').read())"
                       " for i in z.infolist()]\" " + Quoted(path) + " " + Quoted(dir / "text"), &names),
            0);
  std::string info;
  ASSERT_EQ(RunCommand("zipinfo -v " + Quoted(path), &info), 0);
  // These checks depend on zipinfo's exact column spacing as well as its wording.
  EXPECT_NE(info.find("compression method:                             deflated"), std::string::npos) << info;
  EXPECT_NE(info.find("compression method:                             none (stored)"), std::string::npos);
  EXPECT_NE(info.find("file system or operating system of origin:      MS-DOS"), std::string::npos);
  EXPECT_NE(info.find("MS-DOS file attributes (10 hex):                dir"), std::string::npos) << info;
  // zipinfo shows no flag bits; zipdetails and Python show bit 11.
  std::string details;
  ASSERT_EQ(RunCommand("zipdetails " + Quoted(path), &details), 0);
  EXPECT_NE(details.find("[Bit 11]              1 'Language Encoding'"), std::string::npos) << details;
  // 2048 is bit 11 and 16 the DOS directory attribute. The last column tells whether the entry's
  // data equals the text file: False for the empty directory, True for the deflated entry.
  EXPECT_EQ(names, "docs/ 2048 16 False\ndocs/t\xC3\xA9xt.txt 2048 0 True\n");
}

TEST(ZipWriter, ReopeningAndClosingChangesNothing) {
  ScratchDir dir;
  std::string path = dir / "r.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "a", "first");
    AddBytes(zip, "b", NoiseBytes(7000), 1);
    ASSERT_EQ(zip->SetComment(nsCString("kept comment")), NS_OK);
  }  // released: closes
  std::string before = ReadFile(path);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
    nsCString comment;
    ASSERT_EQ(zip->GetComment(comment), NS_OK);
    EXPECT_EQ(std::string(comment.View()), "kept comment");
    PRBool has = PR_FALSE;
    zip->ContainsEntry(nsCString("b"), &has);
    EXPECT_TRUE(has);
    // This session only reads, so Close has to leave the file as it was, comment included.
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  EXPECT_EQ(ReadFile(path), before);
  ExpectPeersAccept(path);
}

TEST(ZipWriter, AnAdditionStartsWhereTheOldDirectoryBegan) {
  ScratchDir dir;
  std::string path = dir / "g.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "one", "1111");
  }
  std::string before = ReadFile(path);
  // The directory's offset lies 16 bytes into the 22-byte end record, hence 6 before the end of a
  // file without a comment. Here it is 30 + 3 + 4 = 37.
  PRUint32 oldCentral = Get32(before, before.size() - 6);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
    AddBytes(zip, "two", "22");
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  std::string after = ReadFile(path);
  EXPECT_EQ(after.substr(0, oldCentral), before.substr(0, oldCentral));
  EXPECT_EQ(Get32(after, oldCentral), 0x04034B50u);
  // Name and data follow the 30-byte header directly, which holds because the entry is stored and
  // the header has no extra field.
  EXPECT_EQ(after.substr(oldCentral + 30, 5), "two22");
  // The file ends right after the new end record.
  EXPECT_EQ(Get32(after, after.size() - 22), 0x06054B50u);
  // Ten bytes into the end record stands the total number of entries.
  EXPECT_EQ(Get16(after, after.size() - 12), 2);
  ExpectPeersAccept(path);
}

TEST(ZipWriter, DeletingTheMiddleOfThreeMovesTheThirdDown) {
  ScratchDir dir;
  std::string three = dir / "three.zip", two = dir / "two.zip";
  std::string big = NoiseBytes(20000);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(three, kCreate);
    AddBytes(zip, "first", "1");
    AddBytes(zip, "middle", big);
    AddBytes(zip, "third", TextBytes(9000), 9);
  }
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(two, kCreate);
    AddBytes(zip, "first", "1");
    AddBytes(zip, "third", TextBytes(9000), 9);
  }
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(three, kEdit);
    nsCOMPtr<nsIZipEntry> third;
    // "middle" takes 30 + 6 + 20000 = 20036 bytes, so "third" moves from offset 20072 to 36, right
    // behind "first".
    ASSERT_EQ(zip->DeleteEntry(nsCString("middle")), NS_OK);
    // The entry is gone from the writer's list as soon as the deletion returns, without waiting
    // for Close.
    EXPECT_EQ(zip->DeleteEntry(nsCString("middle")), NS_ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  // Offset lowered by the deleted entry's size; two entries listed: the
  // archive that never had the middle one.
  EXPECT_EQ(ReadFile(three), ReadFile(two));
  ExpectPeersAccept(three);
  // Deleting the last entry cuts it off at Close.
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(three, kEdit);
    ASSERT_EQ(zip->DeleteEntry(nsCString("third")), NS_OK);
  }
  ExpectPeersAccept(three);
  std::string listing;
  RunCommand("unzip -l " + Quoted(three), &listing);
  EXPECT_EQ(listing.find("third"), std::string::npos);
  EXPECT_NE(listing.find("first"), std::string::npos);
}

TEST(ZipWriter, ChangingCallsWaitForAnOpenEntryStream) {
  ScratchDir dir;
  WriteFile(dir / "f", "data");
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(dir / "b.zip", kCreate);
  nsCOMPtr<nsIOutputStream> out;
  // The writer handles one entry at a time. Until this stream is closed, changing calls and even
  // the archive's own Close are turned away without harm to the open entry.
  ASSERT_EQ(zip->OpenEntryStream(nsCString("open"), FixedTime(), 0, getter_AddRefs(out)), NS_OK);
  PRBool busy = PR_FALSE;
  zip->GetBusy(&busy);
  EXPECT_TRUE(busy);
  nsCOMPtr<nsIZipEntry> entry;
  nsCOMPtr<nsIOutputStream> second;
  EXPECT_EQ(zip->AddDirectoryEntry(nsCString("d"), FixedTime(), getter_AddRefs(entry)), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(zip->OpenEntryStream(nsCString("x"), FixedTime(), 0, getter_AddRefs(second)), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(zip->AddFileEntry(nsCString("f"), LocalFile(dir / "f"), 0, getter_AddRefs(entry)), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(zip->DeleteEntry(nsCString("open")), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(zip->RunQueue(nullptr, nullptr), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(zip->Close(), NS_ERROR_IN_PROGRESS);
  // Queueing only notes the work, so it is allowed meanwhile. These items are never run, and the
  // final Close succeeds with them still in the queue.
  EXPECT_EQ(zip->QueueFileEntry(nsCString("f"), LocalFile(dir / "f"), 0), NS_OK);
  EXPECT_EQ(zip->QueueEntryDeletion(nsCString("f")), NS_OK);
  ASSERT_EQ(out->Close(), NS_OK);
  // Closing the stream ends the entry. After that the stream stays dead: a second Close and a
  // Write fail, with different codes.
  EXPECT_EQ(out->Close(), NS_ERROR_NOT_INITIALIZED);
  PRUint32 n;
  EXPECT_EQ(out->Write("x", 1, &n), NS_ERROR_FAILURE);
  EXPECT_EQ(zip->Close(), NS_OK);
}

TEST(ZipWriter, ArgumentsAreCheckedBeforeAnyByteIsWritten) {
  ScratchDir dir;
  std::string path = dir / "c.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "keep", "me");
  }
  std::string before = ReadFile(path);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
    nsCOMPtr<nsIOutputStream> out;
    nsCOMPtr<nsIZipEntry> entry;
    // 9 is the highest level accepted.
    EXPECT_EQ(zip->OpenEntryStream(nsCString("new"), FixedTime(), 10, getter_AddRefs(out)), NS_ERROR_INVALID_ARG);
    // Name lengths are stored in 16 bits, so 65535 is the most and this is one too long. The
    // comment below meets the same bound.
    std::string longName(65536, 'n');
    EXPECT_EQ(zip->OpenEntryStream(nsCString(longName), FixedTime(), 0, getter_AddRefs(out)), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(zip->AddDirectoryEntry(nsCString(longName), FixedTime(), getter_AddRefs(entry)), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(zip->SetComment(nsCString(std::string(65536, 'c'))), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(zip->OpenEntryStream(nsCString("keep"), FixedTime(), 0, getter_AddRefs(out)),
              NS_ERROR_FILE_ALREADY_EXISTS);
    EXPECT_EQ(zip->AddFileEntry(nsCString("gone"), LocalFile(dir / "missing"), 0, getter_AddRefs(entry)),
              NS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zip->AddFileEntry(nsCString("x"), nullptr, 0, getter_AddRefs(entry)), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(zip->Open(LocalFile(path), kEdit), NS_ERROR_ALREADY_INITIALIZED);
    // Refused arguments leave the writer open, so this Close succeeds. A failure after an entry
    // was begun closes the writer instead.
    EXPECT_EQ(zip->Close(), NS_OK);
  }
  EXPECT_EQ(ReadFile(path), before);
  nsCOMPtr<ovIZipWriter> zip = new ovZipWriter();
  nsCString comment;
  EXPECT_EQ(zip->GetComment(comment), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(zip->Close(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(zip->Open(LocalFile(path), PR_RDONLY), NS_ERROR_FAILURE);
  EXPECT_EQ(zip->Open(nullptr, kEdit), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(zip->Open(LocalFile(dir / "none.zip"), kEdit), NS_ERROR_FILE_NOT_FOUND);
}

TEST(ZipWriter, AFailureInsideAnEntryLosesOnlyThatEntry) {
  ScratchDir dir;
  std::string path = dir / "f.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "one", "first entry");
  }
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
  // Added in the same session as the failing file, so the test shows that the failure keeps
  // finished new entries as well as the old ones.
  AddBytes(zip, "two", TextBytes(3000), 5);
  // Reading this file fails at once.
  nsCOMPtr<nsIZipEntry> entry;
  // The open succeeds and the error comes from reading, unlike a missing file, which is refused up
  // front and leaves the writer open.
  nsresult rv = zip->AddFileEntry(nsCString("broken"), LocalFile("/proc/self/mem"), 6, getter_AddRefs(entry));
  EXPECT_TRUE(NS_FAILED(rv));
  // The archive was closed with the complete entries.
  EXPECT_EQ(zip->Close(), NS_ERROR_NOT_INITIALIZED);
  ExpectPeersAccept(path);
  EXPECT_EQ(Extracted(path, "one"), "first entry");
  EXPECT_EQ(Extracted(path, "two"), TextBytes(3000));
  std::string listing;
  RunCommand("unzip -l " + Quoted(path), &listing);
  EXPECT_EQ(listing.find("broken"), std::string::npos);
  // Opened again, it goes on.
  ASSERT_EQ(zip->Open(LocalFile(path), kEdit), NS_OK);
  AddBytes(zip, "three", "3");
  ASSERT_EQ(zip->Close(), NS_OK);
  ExpectPeersAccept(path);
}

TEST(ZipWriter, RefusesArchivesThatLieAboutTheirLayout) {
  ScratchDir dir;
  std::string good = dir / "good.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(good, kCreate);
    AddBytes(zip, "a", "aaaa");
    AddBytes(zip, "b", "bbbb");
  }
  std::string z = ReadFile(good);
  // Without a comment the end record is the last 22 bytes. The two entries take 35 bytes each, so
  // central is 70, and the directory holds two headers of 47 bytes.
  size_t end = z.size() - 22;
  PRUint32 central = Get32(z, end + 16);
  auto put32 = [](std::string& s, size_t at, PRUint32 v) {
    for (int k = 0; k < 4; ++k) s[at + k] = char((v >> (8 * k)) & 0xFF);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string outside = z, pastDirectory = z, sameStart = z, commentPast = z, badSignature = z;
  put32(outside, end + 16, PRUint32(z.size() + 100));
  // The first central header is 46 + 1 bytes long and the local offset stands 42 bytes into the
  // next one, at 70 + 47 + 42 = 159.
  put32(pastDirectory, central + 46 + 1 + 42, central);  // second header's local offset
  // Zero is where the first entry starts, so both headers now claim the same data.
  put32(sameStart, central + 46 + 1 + 42, 0);
  // Low byte of the comment length: it announces 50 bytes where the file has none left.
  commentPast[end + 20] = 50;
  badSignature[central] = 'X';
  // In the long-tail case the end record comes first and 70000 bytes follow it. A comment can have
  // at most 65535, so no valid end record can lie that far from the end.
  const Case cases[] = {
      {"no end record", std::string(2000, 'x')},
      {"end record only in a long tail", std::string("PK\x05\x06", 4) + std::string(18, '\0') + std::string(70000, 'y')},
      {"tiny", "PK"},
      {"directory outside the file", outside},
      {"local header at the directory", pastDirectory},
      {"two entries at one offset", sameStart},
      {"comment past the end", commentPast},
      {"bad central signature", badSignature},
  };
  for (const Case& c : cases) {
    std::string path = dir / "bad.zip";
    WriteFile(path, c.bytes);
    nsCOMPtr<ovIZipWriter> zip = new ovZipWriter();
    EXPECT_EQ(zip->Open(LocalFile(path), kEdit), NS_ERROR_FILE_CORRUPTED) << c.what;
    // The refusal must also leave the file alone, byte for byte.
    EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
  }
}

// An archive naming an entry twice cannot be edited soundly (a deletion
// would take one copy and leave the other): it is refused as it stands.
TEST(ZipWriter, RefusesAnArchiveNamingAnEntryTwice) {
  ScratchDir dir;
  struct Case {
    const char* names;  // Python list of the names, in order
    nsresult open;
  };
  const Case cases[] = {
      {"['a', 'b', 'a']", NS_ERROR_FILE_CORRUPTED},
      {"['d/', 'x', 'd/']", NS_ERROR_FILE_CORRUPTED},
      {"['a', 'A', 'b']", NS_OK},  // names compare byte for byte
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir / ("dup" + std::to_string(i++) + ".zip");
    // Python warns about duplicate names but writes them. The option silences the warning, and
    // each entry's data names its place in the list, counted from 0.
    ASSERT_EQ(RunCommand("/usr/bin/python3 -W ignore -c \"import zipfile,sys\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "  for k, n in enumerate(" + std::string(c.names) + "): z.writestr(n, 'copy %d' % k)\" " +
                         Quoted(path)),
              0);
    std::string before = ReadFile(path);
    nsCOMPtr<ovIZipWriter> zip = new ovZipWriter();
    EXPECT_EQ(zip->Open(LocalFile(path), kEdit), c.open) << c.names;
    if (c.open == NS_OK) {
      // "A" is second in its list, so "copy 1" proves that it was not confused with "a", which
      // holds "copy 0".
      EXPECT_EQ(Extracted(path, "A"), "copy 1");
      ASSERT_EQ(zip->Close(), NS_OK);
    }
    EXPECT_EQ(ReadFile(path), before) << c.names;
  }
}

// An edit replaces the archive with a new file: it keeps the archive's
// mode, a link to the archive stays a link, and no new file stays beside.
TEST(ZipWriter, AnEditKeepsTheArchivesModeAndLinks) {
  ScratchDir dir;
  std::string path = dir / "real.zip", link = dir / "link.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "one", "1");
  }
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The target is relative and resolves inside the scratch folder, where the link itself lies.
  ASSERT_EQ(symlink("real.zip", link.c_str()), 0);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(link, kEdit);
    AddBytes(zip, "two", "2");
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  struct stat info {};
  // lstat looks at the link itself. The stat further down takes the real path, to read the mode of
  // the file that replaced the old one.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Extracted(path, "two"), "2");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.zip", "real.zip"}));
}

// The bytes a deletion moves vanish under the writer halfway (the file it
// writes into is cut inside the entry behind, as by a failing disk): the
// deletion fails, and the archive is the one opened, whole.
TEST(ZipWriter, ADeletionThatFailsHalfwayLeavesTheArchiveAsItWas) {
  ScratchDir dir;
  std::string path = dir / "h.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "a", std::string(1000, 'a'));
    AddBytes(zip, "b", NoiseBytes(30000, 3));
    AddBytes(zip, "c", NoiseBytes(30000, 4));
  }
  std::string before = ReadFile(path);
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
  // An addition first makes the writer start its new file, so the loop below can find it beside
  // the archive. Without one there might be nothing to cut.
  AddBytes(zip, "d", "new");
  std::string written = path;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().filename() != "h.zip") written = entry.path();
  // Local headers of 31 bytes: "c" starts at 31 + 1000 + 31 + 30000.
  ASSERT_EQ(truncate(written.c_str(), 31 + 1000 + 31 + 30000 + 31 + 15000), 0);
  // "c" starts at 31062 and its data at 31093, so the cut at 46093 falls in the middle of that
  // data. Closing the gap left by "b" means moving "c" down 30031 bytes, and reading it runs out
  // on the way.
  EXPECT_TRUE(NS_FAILED(zip->DeleteEntry(nsCString("b"))));
  EXPECT_EQ(zip->Close(), NS_ERROR_NOT_INITIALIZED);  // closed by the failure
  EXPECT_EQ(ReadFile(path), before);
  // The half-written file must have been removed too, leaving the archive alone in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"h.zip"});
}

TEST(ZipWriter, TimesBefore1980AreWrittenAs1980) {
  PRUint16 time = 1, date = 1;
  // Both outputs start at 1, so the zero time shows that the call really set it. The date packs
  // the year since 1980 above bit 9, the month from bit 5 and the day below: year 0, month 1, day
  // 1 gives 33.
  ovZipHeader::DosTime(0, time, date);  // 1970
  EXPECT_EQ(time, 0);
  EXPECT_EQ(date, (1 << 5) | 1);
  ovZipHeader::DosTime(FixedTime(), time, date);
  EXPECT_EQ(date >> 9, 2024 - 1980);
}

TEST(ZipWriter, ExtendsAndTrimsAnArchiveMadeByZip) {
  ScratchDir dir;
  WriteFile(dir / "alpha.txt", TextBytes(40000, 5));
  WriteFile(dir / "beta.bin", NoiseBytes(30000, 6));
  WriteFile(dir / "gamma.txt", TextBytes(12345, 7));
  std::string comment = TextBytes(60000, 8);
  // Turning line feeds into spaces makes the comment one long line before zip reads it.
  std::replace(comment.begin(), comment.end(), '\n', ' ');
  WriteFile(dir / "comment", comment);
  std::string path = dir / "made.zip";
  // zip keeps extra fields (times, owners) and takes the comment from a file.
  ASSERT_EQ(RunCommand("cd " + Quoted(dir.Path()) + " && zip -q made.zip alpha.txt beta.bin gamma.txt && "
                       "zip -q -z made.zip < comment"),
            0);
  // zip breaks long comment lines with CR LF: what it wrote is what stays.
  std::string made = ReadFile(path);
  // The search runs from the back, since the end record is the last record and only the comment
  // follows it, 22 bytes after the signature.
  size_t endRecord = made.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(endRecord, std::string::npos);
  std::string madeComment = made.substr(endRecord + 22);
  ASSERT_GE(madeComment.size(), 60000u);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
    nsCString comment;
    ASSERT_EQ(zip->GetComment(comment), NS_OK);
    // The comment pushes the end record some 60000 bytes away from the end of the file, so this
    // passes only if opening searches back that far.
    EXPECT_EQ(comment.Storage(), madeComment);
    nsCOMPtr<nsIZipEntry> entry;
    ASSERT_EQ(zip->AddFileEntry(nsCString("delta.txt"), LocalFile(dir / "alpha.txt"), 6, getter_AddRefs(entry)), NS_OK);
    ASSERT_EQ(zip->DeleteEntry(nsCString("beta.bin")), NS_OK);
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  ExpectPeersAccept(path);
  EXPECT_EQ(Extracted(path, "alpha.txt"), ReadFile(dir / "alpha.txt"));
  EXPECT_EQ(Extracted(path, "gamma.txt"), ReadFile(dir / "gamma.txt"));
  EXPECT_EQ(Extracted(path, "delta.txt"), ReadFile(dir / "alpha.txt"));
  std::string listing;
  RunCommand("unzip -l " + Quoted(path), &listing);
  EXPECT_EQ(listing.find("beta.bin"), std::string::npos);
  std::string z = ReadFile(path);
  // The comment's length is the last field of the end record, in the two bytes right before the
  // comment.
  EXPECT_EQ(Get16(z, z.size() - madeComment.size() - 2), madeComment.size());
  EXPECT_EQ(z.substr(z.size() - madeComment.size()), madeComment);
}

}  // namespace

#include "core/src/ovCRC32.h"

namespace {

TEST(ZipCRC32, AgreesWithZlibAtEveryLengthAndSplit) {
  std::string data = NoiseBytes(70000, 12);
  for (size_t length : {0, 1, 7, 8, 15, 16, 2047, 2048, 2049, 4096, 6143, 8191, 65536, 70000}) {
    // Shifting the start by the length modulo 7 varies the alignment: 65536 starts at byte 2,
    // 70000 at byte 0. The limit on n in the next line keeps the shifted range inside the data.
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data() + (length % 7));
    size_t n = std::min(length, data.size() - length % 7);
    EXPECT_EQ(OV_CRC32(bytes, n), crc32(0, bytes, uInt(n))) << length;
    // In two calls split anywhere.
    for (size_t split : {size_t(0), n / 3, n / 2 + 1, n}) {
      // For n = 0 the split n / 2 + 1 is 1, past the end, and n - split would wrap.
      if (split > n) continue;
      // The update works on the raw register: the caller starts it with all ones and inverts it
      // once after the last piece. Inverting between the pieces would give a wrong CRC, while
      // OV_CRC32 does both steps itself.
      PRUint32 c = OV_CRC32Update(0xFFFFFFFFu, bytes, split);
      c = ~OV_CRC32Update(c, bytes + split, n - split);
      EXPECT_EQ(c, crc32(0, bytes, uInt(n))) << length << " split at " << split;
    }
  }
  EXPECT_EQ(OV_CRC32("abc", 3), 0x352441C2u);
}

}  // namespace

namespace {

// A central directory need not list entries in the order of their data:
// a deletion takes the entry's extent up to the next local header by
// offset, not the next one listed.
TEST(ZipWriter, DeletesByOffsetWhenTheDirectoryListsEntriesOutOfOrder) {
  ScratchDir dir;
  std::string path = dir / "o.zip";
  std::string bData = NoiseBytes(5000, 21);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kCreate);
    AddBytes(zip, "a", "first");
    AddBytes(zip, "b", bData);
    AddBytes(zip, "c", "third");
  }
  std::string z = ReadFile(path);
  size_t end = z.size() - 22;
  PRUint32 central = Get32(z, end + 16);
  // Each central header here is 46 + 1 bytes: list them c, a, b.
  std::string headers = z.substr(central, end - central);
  ASSERT_EQ(headers.size(), 3u * 47);
  // Taken from offsets 94, 0 and 47, where c, a and b stood. The length stays the same, so the
  // directory size and offset in the end record remain right.
  std::string reordered = headers.substr(94, 47) + headers.substr(0, 47) + headers.substr(47, 47);
  z.replace(central, headers.size(), reordered);
  WriteFile(path, z);
  ExpectPeersAccept(path);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
    // "a" takes the 36 bytes up to "b". Afterwards "b" starts at 0 and "c" at 5031, while the
    // listing is c, b.
    ASSERT_EQ(zip->DeleteEntry(nsCString("a")), NS_OK);  // listed second, stored first
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  ExpectPeersAccept(path);
  EXPECT_EQ(Extracted(path, "b"), bData);
  EXPECT_EQ(Extracted(path, "c"), "third");
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, kEdit);
    // Taking the last listed entry to reach up to the directory would remove "c" as well. Its
    // extent ends at 5031, where "c" begins, and "c" moves down to 0.
    ASSERT_EQ(zip->DeleteEntry(nsCString("b")), NS_OK);  // listed last, not stored last
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  ExpectPeersAccept(path);
  EXPECT_EQ(Extracted(path, "c"), "third");
}

}  // namespace
