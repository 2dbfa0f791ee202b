"""Reads the share mails of a Maildir as a mail reader does (Python's email,
policy default) and prints, for each address given, what the test checks:
one "ADDRESS KEY VALUE" line per fact.

usage: share_mail_reader.py MAILDIR WEB_HOST ADDRESS...
"""
import base64
import email
import email.policy
import email.utils
import glob
import os
import re
import sys

BOUNDARY = re.compile(r"-{12}(?:0[0-9]){12}")


def mails(maildir):
    for folder in ("new", "cur"):
        for path in sorted(glob.glob(os.path.join(maildir, folder, "*"))):
            with open(path, "rb") as f:
                yield email.message_from_binary_file(f, policy=email.policy.default)


def shape(part):
    """The tree of content types: "a/b(c/d,e/f)"."""
    if not part.is_multipart():
        return part.get_content_type()
    return part.get_content_type() + "(" + ",".join(shape(p) for p in part.iter_parts()) + ")"


def facts(mail, web_host, address):
    out = {}
    out["shape"] = re.sub(r"image/[a-z]+", "image", shape(mail))
    out["from"] = email.utils.parseaddr(str(mail["From"]))[1]
    out["to"] = email.utils.parseaddr(str(mail["To"]))[1]
    date = mail["Date"]
    out["date"] = "yes" if date is not None and email.utils.parsedate_to_datetime(str(date)) else "no"
    boundaries = [p.get_boundary() for p in mail.walk() if p.is_multipart()]
    out["boundaries"] = str(len(boundaries))
    out["boundaries-well-formed"] = "yes" if boundaries and all(
        b and BOUNDARY.fullmatch(b) for b in boundaries) else "no"
    plain = [p for p in mail.walk() if p.get_content_type() == "text/plain"]
    html = [p for p in mail.walk() if p.get_content_type() == "text/html"]
    text = plain[0].get_content() if plain else ""
    page = html[0].get_content() if html else ""
    out["lines"] = "|".join(line for line in text.splitlines() if line.startswith("."))
    encoded = base64.urlsafe_b64encode(address.encode()).decode().rstrip("=")
    join = re.escape("http://" + web_host + "/join/" + encoded) + r"(?![A-Za-z0-9_=-])"
    out["join-link"] = "yes" if re.search(join, page) else "no"
    out["placeholders"] = "yes" if "@@EMAIL" in text or "@@EMAIL" in page else "no"
    # Every picture the page names is one inline part of the mail.
    ids = {}
    for p in mail.walk():
        cid = p["Content-ID"]
        if cid is not None and not p.is_multipart():
            key = str(cid).strip().strip("<>")
            ids[key] = ids.get(key, 0) + 1
            if p.get_content_disposition() != "inline":
                out["not-inline"] = key
    named = set(re.findall(r"cid:([^'\"\s)]+)", page))
    out["pictures"] = str(len(named))
    out["pictures-one-part-each"] = "yes" if named and all(ids.get(n) == 1 for n in named) else "no"
    return out


def main():
    maildir, web_host, addresses = sys.argv[1], sys.argv[2], sys.argv[3:]
    found = {a: [] for a in addresses}
    for mail in mails(maildir):
        to = email.utils.parseaddr(str(mail["To"] or ""))[1]
        if to in found:
            found[to].append(mail)
    for address in addresses:
        print(address, "count", len(found[address]))
        for mail in found[address]:
            for key, value in facts(mail, web_host, address).items():
                print(address, key, value)


if __name__ == "__main__":
    main()
