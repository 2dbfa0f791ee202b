/*
 * Holds a URL as separate escaped parts and rebuilds its text on demand. Most setters copy the
 * current parts, change the copy and pass it to Commit, which normalises it and replaces the
 * stored parts only on success, so a rejected value leaves the URL as it was. SetSpec reaches the
 * same normal form through ParseSpec. A new object is invalid, and setters that work on a copy
 * fail until SetSpec, Init or SetFile has succeeded. The type and default port steer
 * normalisation, so they must be in place before text is parsed.
 */
#include "nsStandardURL.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsEscape.h"
#include "nsILocalFile.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "netwerk"

namespace {

std::string ToStd(const nsACString& aText) { return std::string(aText.View()); }

void Assign(nsACString& aOut, const std::string& aText) { aOut.Assign(aText.data(), PRUint32(aText.size())); }

// Folds only aOther: aScheme is expected in lower case, the form in which Normalize leaves a
// scheme.
bool EqualsSchemeIgnoreCase(const std::string& aScheme, const char* aOther) {
  size_t n = strlen(aOther);
  if (n != aScheme.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = aOther[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != aScheme[i]) return false;
  }
  return true;
}

// Returns -1 for anything but a hex digit, which lets GetFile skip a "%" that starts no valid
// escape.
int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

}  // namespace

NS_IMPL_ADDREF(nsStandardURL)
NS_IMPL_RELEASE(nsStandardURL)
NS_IMETHODIMP nsStandardURL::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  // Stays null if no interface matches. The nsIFileURL answer follows the current scheme, so it
  // can change after SetScheme or SetSpec.
  nsISupports* found = nullptr;
  // The class reaches nsISupports through two bases. COM identity needs the same pointer for each
  // nsISupports query, so the cast goes through nsIURI.
  if (aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(NS_GET_IID(nsIURI)))
    found = static_cast<nsIURI*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIURL)))
    found = static_cast<nsIURL*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIFileURL)) && IsFileScheme())
    found = static_cast<nsIFileURL*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIStandardURL)))
    found = static_cast<nsIStandardURL*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

// Works on the caller's parts in place and may leave them half changed on failure, so callers pass
// a copy or a fresh object, never mParts. The result must be stable when normalised again, because
// each setter sends already normal parts through here.
nsresult nsStandardURL::Normalize(nsURLParts& aParts) const {
  if (!nsURLParser::IsValidScheme(aParts.scheme)) return NS_ERROR_MALFORMED_URI;
  for (char& c : aParts.scheme)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  if (!aParts.hasAuthority) {
    if (mType != nsIStandardURL::URLTYPE_NO_AUTHORITY) return NS_ERROR_MALFORMED_URI;
    aParts.hasAuthority = true;
    aParts.host.clear();
    aParts.port = -1;
  }
  nsresult rv = nsURLParser::NormalizeHost(aParts.host);
  if (NS_FAILED(rv)) return rv;
  // Only URLTYPE_AUTHORITY insists on a host; the other types accept an empty one.
  if (mType == nsIStandardURL::URLTYPE_AUTHORITY && aParts.host.empty()) return NS_ERROR_MALFORMED_URI;
  if (aParts.port == mDefaultPort) aParts.port = -1;
  nsURLParser::EscapeParts(aParts);
  // The slash has to come before the dot removal, which returns a path without a leading "/"
  // unchanged. An empty path becomes "/".
  if (aParts.path.empty() || aParts.path[0] != '/') aParts.path.insert(0, 1, '/');
  aParts.path = nsURLParser::RemoveDotSegments(aParts.path);
  return NS_OK;
}

nsresult nsStandardURL::ParseSpec(const std::string& aSpec, nsURLParts& aParts) const {
  std::string filtered = nsURLParser::Filter(aSpec);
  nsresult rv = nsURLParser::Split(filtered, aParts);
  if (NS_FAILED(rv)) return rv;
  // Split accepts relative references, but a stored URL must be absolute.
  if (aParts.scheme.empty()) return NS_ERROR_MALFORMED_URI;
  return Normalize(aParts);
}

// The member pointer picks the text field to replace. The value is not split: a "#" given to
// SetPassword, for example, stays in the password for Normalize to deal with.
nsresult nsStandardURL::SetPart(std::string nsURLParts::*aPart, const nsACString& aValue) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  parts.*aPart = ToStd(aValue);
  return Commit(parts);
}

nsresult nsStandardURL::Commit(nsURLParts& aParts) {
  nsresult rv = Normalize(aParts);
  if (NS_FAILED(rv)) return rv;
  // Moves the parts out of the caller's copy, which must not be used after a successful commit.
  mParts = std::move(aParts);
  mValid = true;
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::Init(PRUint32 aUrlType, PRInt32 aDefaultPort, const nsACString& aSpec,
                                  const char* aOriginCharset, nsIURI* aBaseURI) {
  NS_ENSURE_TRUE(aUrlType >= nsIStandardURL::URLTYPE_STANDARD &&
                     aUrlType <= nsIStandardURL::URLTYPE_NO_AUTHORITY,
                 NS_ERROR_INVALID_ARG);
  // -1 means that the scheme has no default port.
  NS_ENSURE_TRUE(aDefaultPort >= -1 && aDefaultPort <= 65535, NS_ERROR_INVALID_ARG);
  nsCString urlText(aSpec);
  // With a base, aSpec may be relative; Resolve turns it into absolute text, which is then parsed
  // under this object's own type.
  if (aBaseURI) {
    nsresult rv = aBaseURI->Resolve(aSpec, urlText);
    if (NS_FAILED(rv)) return rv;
  }
  // SetSpec normalises with mType and mDefaultPort, so they are set first and put back if it
  // fails. The old parts are still in place then and match the old rules again.
  PRUint32 oldType = mType;
  PRInt32 oldPort = mDefaultPort;
  mType = aUrlType;
  mDefaultPort = aDefaultPort;
  nsresult rv = SetSpec(urlText);
  if (NS_FAILED(rv)) {
    mType = oldType;
    mDefaultPort = oldPort;
    return rv;
  }
  // Kept for GetOriginCharset and Clone; parsing and escaping here do not consult it.
  mOriginCharset = aOriginCharset ? aOriginCharset : "";
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetSpec(nsACString& aSpec) {
  // An object never set up reports an empty spec and success, not an error.
  if (!mValid) {
    aSpec.Truncate();
    return NS_OK;
  }
  Assign(aSpec, nsURLParser::Serialize(mParts));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetSpec(const nsACString& aSpec) {
  // Parsing into a local keeps the old URL when aSpec is malformed.
  nsURLParts parts;
  nsresult rv = ParseSpec(ToStd(aSpec), parts);
  if (NS_FAILED(rv)) return rv;
  mParts = std::move(parts);
  mValid = true;
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetPrePath(nsACString& aPrePath) {
  Assign(aPrePath, mValid ? nsURLParser::PrePath(mParts) : std::string());
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetScheme(nsACString& aScheme) {
  Assign(aScheme, mParts.scheme);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetScheme(const nsACString& aScheme) { return SetPart(&nsURLParts::scheme, aScheme); }

NS_IMETHODIMP nsStandardURL::GetUserPass(nsACString& aUserPass) {
  Assign(aUserPass, nsURLParser::UserInfo(mParts));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetUserPass(const nsACString& aUserPass) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  std::string text = ToStd(aUserPass);
  // The first colon divides the two, so "u:a:b" gives user "u" and password "a:b". Without a colon
  // the password is cleared.
  size_t colon = text.find(':');
  parts.username = text.substr(0, colon);
  parts.password = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetUsername(nsACString& aUsername) {
  Assign(aUsername, mParts.username);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetUsername(const nsACString& aUsername) { return SetPart(&nsURLParts::username, aUsername); }

NS_IMETHODIMP nsStandardURL::GetPassword(nsACString& aPassword) {
  Assign(aPassword, mParts.password);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetPassword(const nsACString& aPassword) { return SetPart(&nsURLParts::password, aPassword); }

NS_IMETHODIMP nsStandardURL::GetHostPort(nsACString& aHostPort) {
  Assign(aHostPort, nsURLParser::HostPort(mParts));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetHostPort(const nsACString& aHostPort) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  // Both fields are replaced: a value without a port, such as "h", resets the port to the default
  // instead of keeping the old one.
  nsresult rv = nsURLParser::SplitHostPort(aHostPort.View(), parts);
  if (NS_FAILED(rv)) return rv;
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetHost(nsACString& aHost) {
  // An IPv6 host comes back without brackets; GetHostPort adds them.
  Assign(aHost, mParts.host);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetHost(const nsACString& aHost) { return SetPart(&nsURLParts::host, aHost); }

NS_IMETHODIMP nsStandardURL::GetPort(PRInt32* aPort) {
  // The value is -1 both when no port was given and when the given one equals the default.
  NS_ENSURE_ARG_POINTER(aPort);
  *aPort = mParts.port;
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetPort(PRInt32 aPort) {
  NS_ENSURE_STATE(mValid);
  if (aPort < -1 || aPort > 65535) return NS_ERROR_MALFORMED_URI;
  nsURLParts parts = mParts;
  parts.port = aPort;
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetPath(nsACString& aPath) {
  Assign(aPath, nsURLParser::PathQueryRef(mParts));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetPath(const nsACString& aPath) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  std::string text = ToStd(aPath);
  // The fragment is cut off first because it may itself contain "?". "/a?b#c?d" gives path "/a",
  // query "b" and ref "c?d".
  size_t hash = text.find('#');
  parts.hasRef = hash != std::string::npos;
  parts.ref = parts.hasRef ? text.substr(hash + 1) : std::string();
  text = text.substr(0, hash);
  size_t question = text.find('?');
  parts.hasQuery = question != std::string::npos;
  parts.query = parts.hasQuery ? text.substr(question + 1) : std::string();
  parts.path = text.substr(0, question);
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::Equals(nsIURI* aOther, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  NS_ENSURE_ARG_POINTER(aOther);
  nsCString other;
  nsresult rv = aOther->GetSpec(other);
  if (NS_FAILED(rv)) return rv;
  *aResult = mValid && other.View() == nsURLParser::Serialize(mParts);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SchemeIs(const char* aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aScheme && EqualsSchemeIgnoreCase(mParts.scheme, aScheme);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::Clone(nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsStandardURL* clone = new (std::nothrow) nsStandardURL();
  NS_ENSURE_TRUE(clone, NS_ERROR_OUT_OF_MEMORY);
  // The fields are copied as they are: the parts are already in normal form and need no new parse.
  // Type and default port go along so that later setters on the clone follow the same rules.
  clone->mType = mType;
  clone->mDefaultPort = mDefaultPort;
  clone->mValid = mValid;
  clone->mParts = mParts;
  clone->mOriginCharset = mOriginCharset;
  NS_ADDREF(*aResult = clone);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::Resolve(const nsACString& aRelativePath, nsACString& aResult) {
  if (!mValid) return NS_ERROR_NOT_INITIALIZED;
  std::string filtered = nsURLParser::Filter(aRelativePath.View());
  // Text with its own scheme ignores the base and is returned filtered but not normalised, because
  // its scheme may need other rules than this URL's type.
  if (nsURLParser::SchemeLength(filtered)) {
    Assign(aResult, filtered);
    return NS_OK;
  }
  nsURLParts ref, target;
  nsresult rv = nsURLParser::Split(filtered, ref);
  if (NS_FAILED(rv)) return rv;
  nsURLParser::Resolve(mParts, ref, target);
  // The merged parts still hold the reference's raw text, so they are escaped and checked before
  // being written out. This URL itself does not change.
  rv = Normalize(target);
  if (NS_FAILED(rv)) return rv;
  Assign(aResult, nsURLParser::Serialize(target));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetAsciiSpec(nsACString& aAsciiSpec) {
  // Every part is escaped to ASCII on the way in, hosts included.
  return GetSpec(aAsciiSpec);
}

NS_IMETHODIMP nsStandardURL::GetAsciiHost(nsACString& aAsciiHost) { return GetHost(aAsciiHost); }

NS_IMETHODIMP nsStandardURL::GetOriginCharset(nsACString& aOriginCharset) {
  Assign(aOriginCharset, mOriginCharset);
  return NS_OK;
}

// nsIURL

void nsStandardURL::SplitFileName(std::string& aDirectory, std::string& aBaseName, std::string& aExtension,
                                  bool& aHasDot) const {
  // The last slash ends the directory and the last dot after it starts the extension.
  // "/a/x.tar.gz" gives "/a/", "x.tar" and "gz". aHasDot tells "x." from "x", both of which have
  // an empty extension, so that the setters can put the name back unchanged.
  size_t slash = mParts.path.rfind('/');
  aDirectory = slash == std::string::npos ? std::string() : mParts.path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? mParts.path : mParts.path.substr(slash + 1);
  size_t dot = name.rfind('.');
  aHasDot = dot != std::string::npos;
  aBaseName = aHasDot ? name.substr(0, dot) : name;
  aExtension = aHasDot ? name.substr(dot + 1) : std::string();
}

NS_IMETHODIMP nsStandardURL::GetFilePath(nsACString& aFilePath) {
  Assign(aFilePath, mParts.path);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetFilePath(const nsACString& aFilePath) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  // "?" and "#" belong to the path here, so they are escaped.
  parts.path = nsURLParser::Escape(aFilePath.View(), esc_Directory);
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetParam(nsACString& aParam) {
  // Parameters are not split off: a ";" stays part of the path, so this is empty and SetParam
  // takes nothing but an empty value.
  aParam.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetParam(const nsACString& aParam) {
  return aParam.IsEmpty() ? NS_OK : NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsStandardURL::GetQuery(nsACString& aQuery) {
  Assign(aQuery, mParts.query);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetQuery(const nsACString& aQuery) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  std::string text = ToStd(aQuery);
  // One leading "?" is optional. An empty value, or "?" alone, removes the query together with its
  // mark.
  if (!text.empty() && text[0] == '?') text.erase(0, 1);
  parts.hasQuery = !text.empty();
  parts.query = text;
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetRef(nsACString& aRef) {
  Assign(aRef, mParts.ref);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetRef(const nsACString& aRef) {
  NS_ENSURE_STATE(mValid);
  nsURLParts parts = mParts;
  std::string text = ToStd(aRef);
  // Same rule as for SetQuery: one leading "#" is dropped, and nothing left means no fragment.
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  parts.hasRef = !text.empty();
  parts.ref = text;
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetDirectory(nsACString& aDirectory) {
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  Assign(aDirectory, directory);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetDirectory(const nsACString& aDirectory) {
  NS_ENSURE_STATE(mValid);
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  std::string text = nsURLParser::Escape(aDirectory.View(), esc_Directory);
  // Slashes are added at both ends so the old file name cannot run into the directory: "x" with
  // "f.txt" gives "/x/f.txt".
  if (text.empty() || text[0] != '/') text.insert(0, 1, '/');
  if (text.back() != '/') text.push_back('/');
  nsURLParts parts = mParts;
  parts.path = text + base + (hasDot ? "." + extension : std::string());
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetFileName(nsACString& aFileName) {
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  Assign(aFileName, base + (hasDot ? "." + extension : std::string()));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetFileName(const nsACString& aFileName) {
  NS_ENSURE_STATE(mValid);
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  nsURLParts parts = mParts;
  // Replaces base name and extension together; the directory stays.
  parts.path = directory + nsURLParser::Escape(aFileName.View(), esc_FileBaseName);
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetFileBaseName(nsACString& aFileBaseName) {
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  Assign(aFileBaseName, base);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetFileBaseName(const nsACString& aFileBaseName) {
  NS_ENSURE_STATE(mValid);
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  nsURLParts parts = mParts;
  // The old extension is kept, and with it a bare trailing dot.
  parts.path = directory + nsURLParser::Escape(aFileBaseName.View(), esc_FileBaseName) +
               (hasDot ? "." + extension : std::string());
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetFileExtension(nsACString& aFileExtension) {
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  Assign(aFileExtension, extension);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetFileExtension(const nsACString& aFileExtension) {
  NS_ENSURE_STATE(mValid);
  std::string directory, base, extension;
  bool hasDot;
  SplitFileName(directory, base, extension, hasDot);
  std::string text = nsURLParser::Escape(aFileExtension.View(), esc_FileExtension);
  // Both "txt" and ".txt" are accepted. An empty extension removes the dot as well.
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  nsURLParts parts = mParts;
  parts.path = directory + base + (text.empty() ? std::string() : "." + text);
  return Commit(parts);
}

NS_IMETHODIMP nsStandardURL::GetCommonBaseSpec(nsIURI* aOther, nsACString& aResult) {
  NS_ENSURE_ARG_POINTER(aOther);
  aResult.Truncate();
  nsCOMPtr<nsIURL> other = do_QueryInterface(aOther);
  // A URL that has no nsIURL side shares no base; the result is then empty, with success.
  if (!mValid || !other) return NS_OK;
  nsCString prePath, filePath;
  nsresult rv = other->GetPrePath(prePath);
  if (NS_FAILED(rv)) return rv;
  if (prePath.View() != nsURLParser::PrePath(mParts)) return NS_OK;
  rv = other->GetFilePath(filePath);
  if (NS_FAILED(rv)) return rv;
  const std::string& mine = mParts.path;
  // Counts up to the last slash both paths share, not the last equal character: "/a/bc" and
  // "/a/bd" have "/a/" in common, not "/a/b".
  size_t common = 0;
  for (size_t i = 0; i < mine.size() && i < filePath.Length() && mine[i] == filePath[i]; ++i)
    if (mine[i] == '/') common = i + 1;
  Assign(aResult, nsURLParser::PrePath(mParts) + mine.substr(0, common));
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetRelativeSpec(nsIURI* aOther, nsACString& aResult) {
  NS_ENSURE_ARG_POINTER(aOther);
  nsCOMPtr<nsIURL> other = do_QueryInterface(aOther);
  nsCString prePath;
  if (other) {
    nsresult rv = other->GetPrePath(prePath);
    if (NS_FAILED(rv)) return rv;
  }
  // Without a common scheme, user, host and port there is no relative form, so the other URL's
  // full spec is returned.
  if (!mValid || !other || prePath.View() != nsURLParser::PrePath(mParts)) return aOther->GetSpec(aResult);
  nsCString filePath, fullPath;
  nsresult rv = other->GetFilePath(filePath);
  if (NS_FAILED(rv)) return rv;
  rv = other->GetPath(fullPath);
  if (NS_FAILED(rv)) return rv;
  std::string otherFile(filePath.View());
  // The query and fragment are what follows the file path in the full path. The min keeps substr
  // within range if the other object reports a shorter full path.
  std::string otherRest(fullPath.View().substr(std::min<size_t>(filePath.Length(), fullPath.Length())));
  const std::string& mine = mParts.path;
  size_t common = 0;
  for (size_t i = 0; i < mine.size() && i < otherFile.size() && mine[i] == otherFile[i]; ++i)
    if (mine[i] == '/') common = i + 1;
  std::string relative;
  // One "../" for each directory of this path below the shared part. From "/a/b/c.html" to
  // "/a/d.html" the shared part is "/a/", "b/c.html" holds one slash, and the result is
  // "../d.html".
  for (size_t i = common; i < mine.size(); ++i)
    if (mine[i] == '/') relative += "../";
  relative += otherFile.substr(common);
  // An empty reference would mean this URL itself; a first segment with
  // ":" would read as a scheme.
  size_t firstSlash = relative.find('/');
  if (relative.empty() || relative.substr(0, firstSlash).find(':') != std::string::npos)
    relative.insert(0, "./");
  Assign(aResult, relative + otherRest);
  return NS_OK;
}

// nsIFileURL

NS_IMETHODIMP nsStandardURL::GetFile(nsIFile** aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  *aFile = nullptr;
  NS_ENSURE_STATE(mValid && IsFileScheme());
  // A file on another host cannot be named by a local path; an empty host and "localhost" both
  // mean this machine.
  if (!mParts.host.empty() && mParts.host != "localhost") return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  const std::string& path = mParts.path;
  // An escaped "/" or NUL would let one segment name several, or cut the
  // path short: such a URL names no local file.
  for (size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    int hi = HexValue(path[i + 1]), lo = HexValue(path[i + 2]);
    // A "%" without two hex digits is no escape and is left alone.
    if (hi < 0 || lo < 0) continue;
    int value = (hi << 4) | lo;
    if (value == '/' || value == 0) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  nsCString native;
  NS_UnescapeURL(path.data(), PRInt32(path.size()), esc_AlwaysCopy, native);
  // "/tmp/" becomes "/tmp", while the root "/" keeps its slash.
  if (native.Length() > 1 && native.Last() == '/') native.Truncate(native.Length() - 1);
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(native, PR_TRUE, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return file->QueryInterface(NS_GET_IID(nsIFile), reinterpret_cast<void**>(aFile));
}

NS_IMETHODIMP nsStandardURL::SetFile(nsIFile* aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsCString native;
  nsresult rv = aFile->GetNativePath(native);
  if (NS_FAILED(rv)) return rv;
  // Only an absolute path can become a file URL.
  if (native.IsEmpty() || native.First() != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  PRBool isDirectory = PR_FALSE;
  // If the check fails, as it may for a file that does not exist, the path is treated as a plain
  // file.
  if (NS_FAILED(aFile->IsDirectory(&isDirectory))) isDirectory = PR_FALSE;
  // The ending slash marks a directory, so that relative references resolve inside it and not
  // beside it.
  if (isDirectory && native.Last() != '/') native.Append('/');
  nsURLParts parts;
  parts.scheme = "file";
  parts.hasAuthority = true;
  // esc_Forced escapes "%" too, since a native path holds no escapes: the name "a%20b" becomes
  // "a%2520b", and GetFile turns it back into "a%20b".
  parts.path = nsURLParser::Escape(native.View(), esc_Directory | esc_Forced);
  // As in Init, the rules change before Commit and are restored if it fails. File URLs have
  // neither a required host nor a default port.
  PRUint32 oldType = mType;
  PRInt32 oldPort = mDefaultPort;
  mType = nsIStandardURL::URLTYPE_NO_AUTHORITY;
  mDefaultPort = -1;
  rv = Commit(parts);
  if (NS_FAILED(rv)) {
    mType = oldType;
    mDefaultPort = oldPort;
  }
  return rv;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsStandardURL)
NS_PLATFORM_COMPONENT(StandardURL, "Standard URL", NS_STANDARDURL_CID, "@mozilla.org/network/standard-url;1",
                      nsStandardURLConstructor);
