/*
 * Inspects NSS databases by running certutil and openssl in a shell and matching the text they
 * print, so the checks depend on the output format of those programs. A failed command mostly
 * shows up as text that does not match, which the expectations then print. The main check reads
 * two profiles: the relation certificate from the holder's database and the user certificate from
 * the issuer's.
 */
#include "RelationCertificateChecks.h"

#include <gtest/gtest.h>

#include <regex>

#include "SecurityTestSupport.h"

namespace ovtest {

namespace {

// The prefix makes the NSS tools open the SQLite form of the database.
std::string Db(const std::string& aProfile) { return "sql:" + aProfile; }

}  // namespace

std::string Shell(const std::string& aCommand, int* aStatus) {
  CommandResult result = RunCommand(aCommand);
  if (aStatus) *aStatus = result.status;
  return result.output;
}

std::string PeerIdOf(const std::string& aProfile) {
  const std::string listed = Shell("certutil -L -n 'Ovelandi User Certificate' -d " + Db(aProfile));
  std::smatch found;
  if (!std::regex_search(listed, found, std::regex("ovelandi:[0-9]+"))) return "";
  return found.str();
}

std::string ListedTrust(const std::string& aProfile, const std::string& aNickname) {
  const std::string listed = Shell("certutil -L -d " + Db(aProfile));
  std::smatch found;
  // Dots in the nickname are escaped to match only themselves, and the line start keeps a longer
  // nickname with the same ending from matching. Group 1 is that line start, so the trust is group
  // 2.
  if (!std::regex_search(listed, found, std::regex("(^|\n)" + std::regex_replace(aNickname, std::regex("\\."), "\\.") +
                                                   " {2,}([^ \n]+)")))
    return "";
  return found[2].str();
}

void ExpectRelationCertificate(const std::string& aHolder, const std::string& aIssuer, const std::string& aNickname) {
  // certutil prints "u" in every column of a certificate whose key is in
  // the database: "Pu,," as set shows as "Pu,u,u".
  EXPECT_EQ(ListedTrust(aHolder, aNickname), "Pu,u,u") << Shell("certutil -L -d " + Db(aHolder));
  int status = -1;
  const std::string verified = Shell("certutil -V -u C -n " + aNickname + " -d " + Db(aHolder), &status);
  EXPECT_EQ(status, 0) << verified;
  EXPECT_NE(verified.find("certificate is valid"), std::string::npos) << verified;
  // Ends in a space because each use appends its own openssl options.
  const std::string relation =
      "certutil -L -r -n " + aNickname + " -d " + Db(aHolder) + " | openssl x509 -inform DER -nameopt RFC2253 ";
  const std::string text = Shell(relation + "-text -noout");
  EXPECT_NE(text.find("Version: 3"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN=" + aNickname + ",O=My Ovelandi Relatives\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << text;
  // Issued by the issuer's user certificate: its issuer is that subject.
  const std::string issuerSubject = Shell("certutil -L -r -n 'Ovelandi User Certificate' -d " + Db(aIssuer) +
                                          " | openssl x509 -inform DER -nameopt RFC2253 -noout -subject");
  // Fatal, because substr(8) below relies on the eight characters of "subject=" being there.
  ASSERT_EQ(issuerSubject.rfind("subject=", 0), 0u) << issuerSubject;
  EXPECT_EQ(Shell(relation + "-noout -issuer"), "issuer=" + issuerSubject.substr(8)) << text;
  const std::string dates = Shell("certutil -L -r -n " + aNickname + " -d " + Db(aHolder) +
                                  " | openssl x509 -inform DER -noout -startdate -enddate -dateopt iso_8601");
  std::smatch start, end;
  ASSERT_TRUE(std::regex_search(dates, start, std::regex("notBefore=([0-9]{4})-([0-9]{2})"))) << dates;
  ASSERT_TRUE(std::regex_search(dates, end, std::regex("notAfter=([0-9]{4})-([0-9]{2})"))) << dates;
  // Whole months only, days ignored: 2024-03 to 2025-03 gives 1 * 12 + 3 - 3 = 12.
  const int months = (std::stoi(end[1]) - std::stoi(start[1])) * 12 + std::stoi(end[2]) - std::stoi(start[2]);
  EXPECT_EQ(months, 12) << dates;
}

}  // namespace ovtest
