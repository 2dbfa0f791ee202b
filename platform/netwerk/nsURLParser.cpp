/*
 * Splits URL text into parts, brings single parts into normal form, resolves references and writes
 * parts back as text. The functions keep no state; nsURLParts carries everything between them.
 * Split only cuts the text up and lowers the scheme, so its output still needs NormalizeHost,
 * EscapeParts and RemoveDotSegments before it is in normal form. The hasAuthority, hasQuery and
 * hasRef flags record that a delimiter was present, which keeps "a?" different from "a" when the
 * text is written again.
 */
#include "nsURLParser.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "nsError.h"
#include "nsEscape.h"
#include "nsString.h"

namespace {

bool IsAlpha(char aChar) { return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z'); }
bool IsDigit(char aChar) { return aChar >= '0' && aChar <= '9'; }
bool IsHex(char aChar) {
  return IsDigit(aChar) || (aChar >= 'a' && aChar <= 'f') || (aChar >= 'A' && aChar <= 'F');
}
char Lower(char aChar) { return (aChar >= 'A' && aChar <= 'Z') ? char(aChar + 32) : aChar; }

// Only aA is folded, so aB must be given in lower case.
bool EqualsIgnoreCase(std::string_view aA, const char* aB) {
  size_t n = strlen(aB);
  if (aA.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(aA[i]) != aB[i]) return false;
  return true;
}

bool IsDotSegment(std::string_view aSegment) { return aSegment == "." || EqualsIgnoreCase(aSegment, "%2e"); }
// Escaped dots count as well, so "%2E%2e" climbs a level just as ".." does.
bool IsDotDotSegment(std::string_view aSegment) {
  return aSegment == ".." || EqualsIgnoreCase(aSegment, ".%2e") || EqualsIgnoreCase(aSegment, "%2e.") ||
         EqualsIgnoreCase(aSegment, "%2e%2e");
}

bool IsRegNameChar(char aChar) {
  // The test for NUL is needed because strchr also finds the terminator of its list.
  return IsAlpha(aChar) || IsDigit(aChar) || (aChar && strchr("-._~!$&'()*+,;=", aChar));
}

nsresult ParsePort(std::string_view aText, PRInt32& aPort) {
  // Empty text, as in "host:", is valid and means no port.
  aPort = -1;
  if (aText.empty()) return NS_OK;
  PRInt32 value = 0;
  for (char c : aText) {
    if (!IsDigit(c)) return NS_ERROR_MALFORMED_URI;
    value = value * 10 + (c - '0');
    // Checking after each digit stops the loop before the value can overflow, however long the
    // text is.
    if (value > 65535) return NS_ERROR_MALFORMED_URI;
  }
  aPort = value;
  return NS_OK;
}

}  // namespace

namespace nsURLParser {

// Trims controls and spaces at both ends, but inside the text drops only tabs and line breaks. A
// space in the middle stays and is left to the later steps.
std::string Filter(std::string_view aSpec) {
  size_t begin = 0, end = aSpec.size();
  while (begin < end && static_cast<unsigned char>(aSpec[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(aSpec[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (aSpec[i] != '\t' && aSpec[i] != '\r' && aSpec[i] != '\n') out.push_back(aSpec[i]);
  return out;
}

// Returns the index of the colon, or 0 if the text has no scheme; a scheme cannot be empty, so 0
// is free for that. "a/b:c" gives 0 because the slash comes before the colon.
size_t SchemeLength(std::string_view aSpec) {
  if (aSpec.empty() || !IsAlpha(aSpec[0])) return 0;
  for (size_t i = 1; i < aSpec.size(); ++i) {
    char c = aSpec[i];
    if (c == ':') return i;
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool IsValidScheme(std::string_view aScheme) {
  if (aScheme.empty()) return false;
  std::string probe(aScheme);
  probe.push_back(':');
  // The lengths must agree: "a:b" is refused because its scheme would end after one character.
  return SchemeLength(probe) == aScheme.size();
}

nsresult SplitHostPort(std::string_view aHostPort, nsURLParts& aParts) {
  std::string_view portText;
  // Brackets protect the colons of an IPv6 address: "[::1]:80" gives host "[::1]" and port 80.
  // NormalizeHost removes the brackets later.
  if (!aHostPort.empty() && aHostPort[0] == '[') {
    size_t close = aHostPort.find(']');
    if (close == std::string_view::npos) return NS_ERROR_MALFORMED_URI;
    aParts.host.assign(aHostPort.substr(0, close + 1));
    std::string_view after = aHostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return NS_ERROR_MALFORMED_URI;
      portText = after.substr(1);
    }
  } else {
    size_t colon = aHostPort.find(':');
    aParts.host.assign(aHostPort.substr(0, colon));
    if (colon != std::string_view::npos) portText = aHostPort.substr(colon + 1);
  }
  return ParsePort(portText, aParts.port);
}

nsresult Split(std::string_view aSpec, nsURLParts& aParts) {
  // Starts from empty parts, so nothing from an earlier use of aParts survives.
  aParts = nsURLParts();
  std::string_view rest = aSpec;
  size_t schemeLength = SchemeLength(aSpec);
  if (schemeLength) {
    aParts.scheme.reserve(schemeLength);
    for (size_t i = 0; i < schemeLength; ++i) aParts.scheme.push_back(Lower(aSpec[i]));
    rest = aSpec.substr(schemeLength + 1);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    aParts.hasAuthority = true;
    // The authority ends at the first "/", "?" or "#", so "//h?q" has host "h" and an empty path.
    size_t end = rest.find_first_of("/?#", 2);
    std::string_view authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user information: an unescaped "@" in a
    // password is common enough to be worth reading as meant.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      size_t colon = userInfo.find(':');
      aParts.username.assign(userInfo.substr(0, colon));
      if (colon != std::string_view::npos) aParts.password.assign(userInfo.substr(colon + 1));
      authority = authority.substr(at + 1);
    }
    nsresult rv = SplitHostPort(authority, aParts);
    if (NS_FAILED(rv)) return rv;
  }
  // The fragment is taken before the query, since a "?" after "#" belongs to the fragment.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    aParts.hasRef = true;
    aParts.ref.assign(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    aParts.hasQuery = true;
    aParts.query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  aParts.path.assign(rest);
  return NS_OK;
}

nsresult NormalizeHost(std::string& aHost) {
  std::string host = aHost;
  bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    if (host.size() < 2 || host.back() != ']') return NS_ERROR_MALFORMED_URI;
    host = host.substr(1, host.size() - 2);
  }
  for (char& c : host) c = Lower(c);
  // A stored IPv6 host has lost its brackets, so a colon also marks one. That lets a host pass
  // through here again unchanged.
  if (bracketed || host.find(':') != std::string::npos) {
    // An IPv6 address, optionally with a zone ("%25" and the zone id).
    std::string address = host, zone;
    size_t percent = host.find('%');
    if (percent != std::string::npos) {
      // The zone needs "%25" and at least one character after it: "fe80::1%25eth0" splits into
      // "fe80::1" and "eth0".
      if (host.compare(percent, 3, "%25") != 0 || percent + 3 >= host.size()) return NS_ERROR_MALFORMED_URI;
      address = host.substr(0, percent);
      zone = host.substr(percent + 3);
      for (char c : zone)
        if (!IsAlpha(c) && !IsDigit(c) && !strchr("-._~", c)) return NS_ERROR_MALFORMED_URI;
    }
    unsigned char buffer[16];
    // inet_pton only checks the address. The host is stored as written, in lower case, not in a
    // shortened form.
    if (address.empty() || inet_pton(AF_INET6, address.c_str(), buffer) != 1) return NS_ERROR_MALFORMED_URI;
    aHost = host;
    return NS_OK;
  }
  std::string out;
  out.reserve(host.size());
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c >= 0x80) {
      // No IDN conversion here: the UTF-8 bytes are carried escaped.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == '%') {
      // Existing escapes are copied as they are, so normalising again does not escape them twice.
      if (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2])) return NS_ERROR_MALFORMED_URI;
      out.append(host, i, 3);
      i += 2;
    } else if (IsRegNameChar(char(c))) {
      out.push_back(char(c));
    } else {
      return NS_ERROR_MALFORMED_URI;
    }
  }
  aHost = out;
  return NS_OK;
}

std::string Escape(std::string_view aText, PRUint32 aFlags) {
  nsCString out;
  // esc_AlwaysCopy makes NS_EscapeURL fill the output even when nothing needs escaping; otherwise
  // it would stay empty.
  NS_EscapeURL(aText.data(), PRInt32(aText.size()), aFlags | esc_AlwaysCopy, out);
  return out.Storage();
}

// esc_Forced is not passed, so a "%" already there is left alone and parts can be escaped
// repeatedly without change.
void EscapeParts(nsURLParts& aParts) {
  aParts.username = Escape(aParts.username, esc_Username);
  aParts.password = Escape(aParts.password, esc_Password);
  aParts.path = Escape(aParts.path, esc_Directory);
  aParts.query = Escape(aParts.query, esc_Query);
  aParts.ref = Escape(aParts.ref, esc_Ref);
}

std::string RemoveDotSegments(std::string_view aPath) {
  // Paths without a leading "/" are left alone; nsStandardURL adds the slash before calling.
  if (aPath.empty() || aPath[0] != '/') return std::string(aPath);
  std::vector<std::string_view> segments;
  size_t pos = 1;
  while (true) {
    size_t slash = aPath.find('/', pos);
    bool last = slash == std::string_view::npos;
    std::string_view segment = aPath.substr(pos, last ? std::string_view::npos : slash - pos);
    if (IsDotSegment(segment)) {
      // A dot segment at the end leaves an empty one, which keeps the closing slash: "/a/."
      // becomes "/a/", and "/a/b/.." also becomes "/a/".
      if (last) segments.push_back(std::string_view());
    } else if (IsDotDotSegment(segment)) {
      // Going above the root is ignored: "/../x" gives "/x".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.push_back(std::string_view());
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string out;
  out.reserve(aPath.size());
  for (std::string_view segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  if (out.empty()) out = "/";
  return out;
}

// Takes each part from the reference or the base by the order of RFC 3986. The target is not
// escaped or checked, so nsStandardURL normalises it afterwards.
void Resolve(const nsURLParts& aBase, const nsURLParts& aRef, nsURLParts& aTarget) {
  if (!aRef.scheme.empty()) {
    aTarget = aRef;
    aTarget.path = RemoveDotSegments(aRef.path);
    return;
  }
  aTarget = nsURLParts();
  if (aRef.hasAuthority) {
    aTarget = aRef;
    aTarget.path = RemoveDotSegments(aRef.path);
  } else {
    aTarget.hasAuthority = aBase.hasAuthority;
    aTarget.username = aBase.username;
    aTarget.password = aBase.password;
    aTarget.host = aBase.host;
    aTarget.port = aBase.port;
    // An empty reference path keeps the base path, and the base query unless the reference has its
    // own: "?x" against "/a?y" gives "/a?x".
    if (aRef.path.empty()) {
      aTarget.path = aBase.path;
      aTarget.hasQuery = aRef.hasQuery ? true : aBase.hasQuery;
      aTarget.query = aRef.hasQuery ? aRef.query : aBase.query;
    } else {
      if (aRef.path[0] == '/') {
        aTarget.path = RemoveDotSegments(aRef.path);
      } else {
        std::string merged;
        if (aBase.hasAuthority && aBase.path.empty()) {
          merged = "/" + aRef.path;
        } else {
          // The last base segment is replaced: "../d" against "/a/b/c" merges to "/a/b/../d" and
          // ends as "/a/d".
          size_t slash = aBase.path.rfind('/');
          if (slash != std::string::npos) merged = aBase.path.substr(0, slash + 1);
          merged += aRef.path;
        }
        aTarget.path = RemoveDotSegments(merged);
      }
      aTarget.hasQuery = aRef.hasQuery;
      aTarget.query = aRef.query;
    }
  }
  // Set after the branches because copying aRef as a whole leaves the scheme empty. The base's
  // fragment is never inherited.
  aTarget.scheme = aBase.scheme;
  aTarget.hasRef = aRef.hasRef;
  aTarget.ref = aRef.ref;
}

std::string UserInfo(const nsURLParts& aParts) {
  std::string out = aParts.username;
  // An empty password loses its colon, so "u:@h" is written as "u@h".
  if (!aParts.password.empty()) {
    out.push_back(':');
    out += aParts.password;
  }
  return out;
}

std::string HostPort(const nsURLParts& aParts) {
  std::string out;
  // Only an IPv6 host contains a colon in normal form; the brackets separate it from the port.
  if (aParts.host.find(':') != std::string::npos) {
    out = "[" + aParts.host + "]";
  } else {
    out = aParts.host;
  }
  if (aParts.port != -1) {
    out.push_back(':');
    out += std::to_string(aParts.port);
  }
  return out;
}

std::string PrePath(const nsURLParts& aParts) {
  std::string out = aParts.scheme + ":";
  if (aParts.hasAuthority) {
    // Written even for an empty host, which gives file URLs their three slashes.
    out += "//";
    std::string userInfo = UserInfo(aParts);
    if (!userInfo.empty()) out += userInfo + "@";
    out += HostPort(aParts);
  }
  return out;
}

std::string PathQueryRef(const nsURLParts& aParts) {
  std::string out = aParts.path;
  if (aParts.hasQuery) out += "?" + aParts.query;
  if (aParts.hasRef) out += "#" + aParts.ref;
  return out;
}

std::string Serialize(const nsURLParts& aParts) { return PrePath(aParts) + PathQueryRef(aParts); }

}  // namespace nsURLParser
