/*
 * Reads a stopped host's database through the sqlite3 command line tool, picks lines out of its
 * log text, and makes files with repeatable content. Query and Dump both go through Run and split
 * its output into lines. Problems are not thrown or flagged there: they show up as missing or
 * unexpected text, which the caller's comparison then exposes.
 */
#include "ShareHostSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace ovtest {

namespace {

// A pipe that cannot be opened gives an empty text, the same as a command that prints nothing. The
// exit status is not reported.
std::string Run(const std::string& aCommand) {
  std::string text;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  return text;
}

}  // namespace

std::vector<std::vector<std::string>> Query(const std::string& aDatabase, const std::string& aSql) {
  std::vector<std::vector<std::string>> rows;
  // The SQL stands in double quotes for the shell, so its string literals can use single quotes.
  // Error messages join the output and come back as rows.
  std::istringstream lines(Run("sqlite3 -readonly '" + aDatabase + "' \"" + aSql + "\" 2>&1"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) row.push_back(field);
    // getline yields no field after a final separator: "a|b|" gives two fields, and this adds the
    // third. An empty line becomes one empty column.
    if (line.empty() || line.back() == '|') row.emplace_back();  // an empty last column
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Dump(const std::string& aDatabase) {
  std::vector<std::string> statements;
  std::istringstream lines(Run("sqlite3 -readonly '" + aDatabase + "' .dump 2>&1"));
  for (std::string line; std::getline(lines, line);) statements.push_back(line);
  return statements;
}

std::string ModuleLines(const std::string& aLog, const std::string& aModule) {
  std::istringstream lines(aLog);
  std::string line, found;
  while (std::getline(lines, line))
    if (line.find(" " + aModule + ":") != std::string::npos) found += line.substr(0, 400) + "\n";
  // Keeps the end of the text: of 12500 bytes the first 500 go, so the result may begin in the
  // middle of a line.
  return found.substr(found.size() > 12000 ? found.size() - 12000 : 0);
}

long LogMilliseconds(const std::string& aLog, const std::string& aText) {
  // "MM-DD HH:MM:SS ELAPSED S module:object\t|text| ..."
  std::istringstream lines(aLog);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(aText) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string day, time;
    long elapsed = -1;
    // A line that holds the text but does not parse as two words and a number is passed over, and
    // the search goes on.
    if (fields >> day >> time >> elapsed) return elapsed;
  }
  return -1;
}

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  for (const std::string& line : aLines)
    if (line == aLine) return true;
  return false;
}

void WriteBytes(const std::string& aPath, size_t aSize, unsigned aSeed) {
  std::filesystem::create_directories(std::filesystem::path(aPath).parent_path());
  // The standard fixes this generator's sequence, so the same size and seed give the same bytes on
  // each run.
  std::mt19937 random(aSeed);
  std::string bytes(aSize, '\0');
  for (char& c : bytes) c = char(random());
  std::ofstream(aPath, std::ios::binary) << bytes;
}

}  // namespace ovtest
