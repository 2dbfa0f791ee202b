// The texts a share mail's page is made of: the HTML text rule that turns a
// user's text (a name, a subject, a message, a link) into the value of an
// entity the page declares, the size and link-name forms, and the entity
// declarations themselves. Pure functions; any thread.
#ifndef OV_MAIL_SRC_OVSHAREMAILTEXT_H_
#define OV_MAIL_SRC_OVSHAREMAILTEXT_H_

#include <cstdint>
#include <string>

namespace ovShareMailText {

// aText is clean UTF-8 (ovIUTF8Utils::CleanUTF8). A limit of 0 keeps the
// whole text on one line. Otherwise a text of more than 17 characters is
// cut to aLimit - 3 characters and "..." when longer than aLimit, and gets
// "<br/>" after every 18th character. Letters, digits, blanks, TAB, CR, LF
// and other characters than ASCII stay; "&", "<" and ">" become "&amp;",
// "&lt;", "&gt;"; "'" and '"' become "&apos;" and "&quot;"; every other
// ASCII character a decimal character reference; U+FFFE and U+FFFF, which
// XML does not allow, become U+FFFD. The result is meant for an
// entity value: the references of "'" and '"' are named so that they are
// still references when the entity is used, and cannot end an attribute
// that the value is placed in.
std::string HtmlText(const std::string& aText, uint32_t aLimit);

// "%.0f B" below 1024, "%.1f KB" below 1048576, else "%.1f MB".
std::string SizeText(uint64_t aBytes);

// A link's name without a leading "http://", then "https://", then "www.".
std::string ShownLinkName(const std::string& aName);

// The entities the page declares, each with its own fixed format.
enum class Entity {
  kMessage,
  kInvitationAlign,
  kInvitationEnd,
  kInviter,
  kTitle,
  kPicture,
  kPictureDummy,
  kFilename,
  kFilenameLink,  // three values: address, title, shown name
  kSize,
  kLinebreak,
  kLinkHref,
  kLinkTitle,
  kShow0,
  kShow1,
  kShow2,
  kPad0,
  kGetfilesMessage,
  kGetfilesUrl,
};

// The declaration line of aEntity (with its newline) at thumbnail place
// aPlace (ignored by the common entities); the values go into the format's
// "%s" in order. The values are put in as they are: texts of users go
// through HtmlText first.
std::string Declaration(Entity aEntity, int aPlace, const std::string& aValue = std::string(),
                        const std::string& aSecond = std::string(), const std::string& aThird = std::string());

}  // namespace ovShareMailText

#endif  // OV_MAIL_SRC_OVSHAREMAILTEXT_H_
