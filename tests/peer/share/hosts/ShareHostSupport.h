// What the sharing host tests read from a profile after its host stopped:
// sqlite3 queries of its store and the log lines of one module; and the
// files they share.
#ifndef OV_TESTS_PEER_SHARE_HOSTS_SHAREHOSTSUPPORT_H_
#define OV_TESTS_PEER_SHARE_HOSTS_SHAREHOSTSUPPORT_H_

#include <string>
#include <vector>

namespace ovtest {

// One sqlite3 query's rows (read-only), columns split at '|'.
std::vector<std::vector<std::string>> Query(const std::string& aDatabase, const std::string& aSql);
// The database as sqlite3's .dump writes it, one statement a line.
std::vector<std::string> Dump(const std::string& aDatabase);
// The log lines of one module (the last 12000 bytes), for a failure's message.
std::string ModuleLines(const std::string& aLog, const std::string& aModule);
// The milliseconds since the log began of its first line holding aText;
// -1 when no line does.
long LogMilliseconds(const std::string& aLog, const std::string& aText);
// Whether aLine is one of aLines.
bool Has(const std::vector<std::string>& aLines, const std::string& aLine);
// aSize bytes of a seeded random sequence into aPath (its folders made).
void WriteBytes(const std::string& aPath, size_t aSize, unsigned aSeed);

}  // namespace ovtest

#endif  // OV_TESTS_PEER_SHARE_HOSTS_SHAREHOSTSUPPORT_H_
