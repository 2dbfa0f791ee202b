// The URI grammar shared by the URL classes and the IO service: splitting
// a reference into its parts, normalising them, reference resolution and
// writing a URL text back. Parts are kept escaped, as they appear in a URL text.
#ifndef OV_PLATFORM_NETWERK_NSURLPARSER_H_
#define OV_PLATFORM_NETWERK_NSURLPARSER_H_

#include <string>
#include <string_view>

#include "nscore.h"

struct nsURLParts {
  std::string scheme;  // lower case; empty in a relative reference
  bool hasAuthority = false;
  std::string username;
  std::string password;
  std::string host;  // IPv6 addresses without brackets
  PRInt32 port = -1;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasRef = false;
  std::string ref;
};

namespace nsURLParser {

// What is left of a URL text once surrounding spaces and controls, and tabs and
// line breaks inside it, are gone (they come from pasted or wrapped text).
std::string Filter(std::string_view aSpec);

// Length of the scheme when aSpec starts with "scheme:", else 0.
size_t SchemeLength(std::string_view aSpec);
bool IsValidScheme(std::string_view aScheme);

// Splits a filtered reference. The host keeps its brackets here; the port
// is checked (digits, at most 65535). NS_ERROR_MALFORMED_URI otherwise.
nsresult Split(std::string_view aSpec, nsURLParts& aParts);

// Splits "host[:port]" (with "[v6]" hosts) into aParts.
nsresult SplitHostPort(std::string_view aHostPort, nsURLParts& aParts);

// Checks a host and brings it into normal form: IPv6 ("[..]" or holding
// ":") validated and stripped of brackets, other hosts restricted to the
// registered-name characters, bytes above ASCII escaped, lower case.
nsresult NormalizeHost(std::string& aHost);

// Escapes what the part cannot hold (esc_* flags of nsEscape.h).
std::string Escape(std::string_view aText, PRUint32 aFlags);

// Normalises the user, path, query and reference texts of aParts.
void EscapeParts(nsURLParts& aParts);

// Removes "." and ".." segments (also when written "%2e") from an
// absolute path.
std::string RemoveDotSegments(std::string_view aPath);

// RFC 3986 section 5.2.2 (strict): the target of aRef against aBase.
void Resolve(const nsURLParts& aBase, const nsURLParts& aRef, nsURLParts& aTarget);

std::string UserInfo(const nsURLParts& aParts);  // "user:pass" or ""
std::string HostPort(const nsURLParts& aParts);  // "[::1]:80"
std::string PrePath(const nsURLParts& aParts);
std::string PathQueryRef(const nsURLParts& aParts);
std::string Serialize(const nsURLParts& aParts);

}  // namespace nsURLParser

#endif  // OV_PLATFORM_NETWERK_NSURLPARSER_H_
