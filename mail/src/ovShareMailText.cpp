#include "mail/src/ovShareMailText.h"

#include <cstdio>
#include <vector>

namespace ovShareMailText {

namespace {

bool Plain(unsigned char aByte) {
  return (aByte >= 'a' && aByte <= 'z') || (aByte >= 'A' && aByte <= 'Z') || (aByte >= '0' && aByte <= '9') ||
         aByte == ' ' || aByte == '\t' || aByte == '\r' || aByte == '\n';
}

// The length of the UTF-8 sequence that starts with aLead (1 for a stray
// continuation byte, which clean text does not have).
size_t SequenceLength(unsigned char aLead) {
  if (aLead >= 0xF0) return 4;
  if (aLead >= 0xE0) return 3;
  if (aLead >= 0xC0) return 2;
  return 1;
}

void AppendEscaped(const std::string& aCharacter, std::string& aOut) {
  if (aCharacter.size() > 1) {
    // Multi-byte characters stay, but for the two that XML forbids (clean
    // UTF-8 still has them): a page holding one would not parse at all.
    if (aCharacter == "\xEF\xBF\xBE" || aCharacter == "\xEF\xBF\xBF")
      aOut += "\xEF\xBF\xBD";
    else
      aOut += aCharacter;
    return;
  }
  unsigned char c = static_cast<unsigned char>(aCharacter[0]);
  if (Plain(c)) {
    aOut += char(c);
    return;
  }
  switch (c) {
    case '&': aOut += "&amp;"; return;
    case '<': aOut += "&lt;"; return;
    case '>': aOut += "&gt;"; return;
    case '\'': aOut += "&apos;"; return;
    case '"': aOut += "&quot;"; return;
    default: break;
  }
  char reference[16];
  snprintf(reference, sizeof(reference), "&#%u;", unsigned(c));
  aOut += reference;
}

}  // namespace

std::string HtmlText(const std::string& aText, uint32_t aLimit) {
  std::vector<std::string> characters;
  for (size_t at = 0; at < aText.size();) {
    size_t length = SequenceLength(static_cast<unsigned char>(aText[at]));
    if (at + length > aText.size()) length = aText.size() - at;
    characters.emplace_back(aText, at, length);
    at += length;
  }
  bool wrap = aLimit != 0 && characters.size() > 17;
  if (wrap && characters.size() > aLimit) {
    characters.resize(aLimit >= 3 ? aLimit - 3 : 0);
    characters.insert(characters.end(), 3, ".");
  }
  std::string out;
  for (size_t i = 0; i < characters.size(); ++i) {
    AppendEscaped(characters[i], out);
    if (wrap && (i + 1) % 18 == 0) out += "<br/>";
  }
  return out;
}

std::string SizeText(uint64_t aBytes) {
  char text[16];
  double count = double(aBytes);
  if (aBytes < 1024)
    snprintf(text, sizeof(text), "%.0f B", count);
  else if (aBytes < 1048576)
    snprintf(text, sizeof(text), "%.1f KB", count / 1024);
  else
    snprintf(text, sizeof(text), "%.1f MB", count / 1048576);
  return text;
}

std::string ShownLinkName(const std::string& aName) {
  std::string name = aName;
  for (const char* prefix : {"http://", "https://", "www."}) {
    std::string p(prefix);
    if (name.compare(0, p.size(), p) == 0) name.erase(0, p.size());
  }
  return name;
}

std::string Declaration(Entity aEntity, int aPlace, const std::string& aValue, const std::string& aSecond,
                        const std::string& aThird) {
  const char* format = nullptr;
  switch (aEntity) {
    case Entity::kMessage: format = "<!ENTITY ov.mail.share.message           \"%s\">\n"; break;
    case Entity::kInvitationAlign: format = "<!ENTITY ov.mail.share.invitation.align  \"%s\">\n"; break;
    case Entity::kInvitationEnd: format = "<!ENTITY ov.mail.share.invitation.end    \"%s\">\n"; break;
    case Entity::kInviter: format = "<!ENTITY ov.mail.share.inviter           \"%s\">\n"; break;
    case Entity::kTitle: format = "<!ENTITY ov.mail.share.title             \"%s\">\n"; break;
    case Entity::kPicture: format = "<!ENTITY ov.mail.share.thumb%d.picture  \"%s\">\n"; break;
    case Entity::kPictureDummy: format = "<!ENTITY ov.mail.share.thumb%d.picture   \"\">\n"; break;
    case Entity::kFilename: format = "<!ENTITY ov.mail.share.thumb%d.filename  \"%s\">\n"; break;
    case Entity::kFilenameLink:
      format = "<!ENTITY ov.mail.share.thumb%d.filename  \"<a href='%s' title='%s'><div>%s</div></a>\">\n";
      break;
    case Entity::kSize: format = "<!ENTITY ov.mail.share.thumb%d.size      \"%s\">\n"; break;
    case Entity::kLinebreak: format = "<!ENTITY ov.mail.share.thumb%d.linebreak \"%s\">\n"; break;
    case Entity::kLinkHref: format = "<!ENTITY ov.mail.share.thumb%d.link.href   \"%s\">\n"; break;
    case Entity::kLinkTitle: format = "<!ENTITY ov.mail.share.thumb%d.link.title  \"%s\">\n"; break;
    case Entity::kShow0: format = "<!ENTITY ov.mail.share.thumb%d.show0   \"%s\">\n"; break;
    case Entity::kShow1: format = "<!ENTITY ov.mail.share.thumb%d.show1   \"%s\">\n"; break;
    case Entity::kShow2: format = "<!ENTITY ov.mail.share.thumb%d.show2   \"%s\">\n"; break;
    case Entity::kPad0: format = "<!ENTITY ov.mail.share.thumb%d.pad0    \"%s\">\n"; break;
    case Entity::kGetfilesMessage: format = "<!ENTITY ov.mail.share.getfiles.message \"%s\">\n"; break;
    case Entity::kGetfilesUrl: format = "<!ENTITY ov.mail.share.getfiles.url \"%s\">\n"; break;
  }
  // Split the format at its "%d" and "%s" and fill them in, so that values
  // of any length fit.
  std::string out;
  const char* values[] = {aValue.c_str(), aSecond.c_str(), aThird.c_str()};
  size_t nextValue = 0;
  for (const char* at = format; *at; ++at) {
    if (at[0] == '%' && at[1] == 'd') {
      out += std::to_string(aPlace);
      ++at;
    } else if (at[0] == '%' && at[1] == 's') {
      out += nextValue < 3 ? values[nextValue] : "";
      ++nextValue;
      ++at;
    } else {
      out += *at;
    }
  }
  return out;
}

}  // namespace ovShareMailText
