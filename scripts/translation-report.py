#!/usr/bin/env python3
"""Reports the state of Qt Linguist translation sources (.ts).

  translation-report.py FILE.ts...        lists, per file and context, every
                                          text without a usable translation;
                                          exit status 1 when there is one
  translation-report.py --compare A B     lists the texts that differ between
                                          two versions of one .ts file

A translation is usable when it is finished (not "unfinished", "obsolete" or
"vanished"), not empty (every plural form for texts with %n), and keeps the
source's placeholders (%1, %2, ..., %n), its accelerator (&), its rich-text
tags and its leading and trailing white space.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

PLACEHOLDER = re.compile(r"%(?:L?\d+|n|v|u)")
TAG = re.compile(r"</?[A-Za-z][A-Za-z0-9]*(?:\s[^<>]*)?/?>")


def messages(path):
    """Yields (context, source, comment, message element) of a .ts file."""
    root = ElementTree.parse(path).getroot()
    for context in root.iter("context"):
        name = context.findtext("name") or ""
        for message in context.iter("message"):
            yield name, message.findtext("source") or "", message.findtext("comment") or "", message


def accelerators(text):
    # "&&" is a literal ampersand; entities of rich text (&amp; ...) are no
    # accelerators either.
    text = text.replace("&&", "")
    text = re.sub(r"&[A-Za-z]+;|&#\d+;", "", text)
    return len(re.findall(r"&\S", text))


def edges(text):
    leading = re.match(r"\s*", text).group(0)
    trailing = re.search(r"\s*$", text).group(0)
    return leading, trailing


def problems(source, message):
    """The reasons why a message's translation is not usable (empty: usable)."""
    translation = message.find("translation")
    if translation is None:
        return ["no translation"]
    kind = translation.get("type")
    if kind in ("obsolete", "vanished"):
        return ["no longer in the sources"]
    if message.get("numerus") == "yes":
        texts = [form.text or "" for form in translation.findall("numerusform")]
    else:
        texts = [translation.text or ""]
    if kind == "unfinished":
        return ["unfinished"]
    reasons = []
    if not texts or any(not text.strip() for text in texts):
        return ["empty translation"]
    expected = sorted(set(PLACEHOLDER.findall(source)))
    for text in texts:
        found = sorted(set(PLACEHOLDER.findall(text)))
        if message.get("numerus") == "yes":
            # A singular form may spell the number out.
            missing = [p for p in expected if p not in found and p != "%n"]
        else:
            missing = [p for p in expected if p not in found]
        extra = [p for p in found if p not in expected]
        if missing:
            reasons.append("placeholder %s missing" % ", ".join(missing))
        if extra:
            reasons.append("placeholder %s not in the source" % ", ".join(extra))
        if accelerators(text) != accelerators(source):
            reasons.append("accelerator (&) differs from the source")
        if sorted(TAG.findall(text)) != sorted(TAG.findall(source)):
            reasons.append("rich-text tags differ from the source")
        if edges(text) != edges(source):
            reasons.append("leading or trailing white space differs from the source")
    return sorted(set(reasons))


def shown(text):
    return text.replace("\n", "\\n")


def report(paths):
    failures = 0
    for path in paths:
        try:
            entries = list(messages(path))
        except (OSError, ElementTree.ParseError) as error:
            print("%s: cannot be read: %s" % (path, error))
            failures += 1
            continue
        for context, source, comment, message in entries:
            reasons = problems(source, message)
            if reasons:
                failures += 1
                where = context + (" (" + comment + ")" if comment else "")
                print('%s: %s: "%s": %s' % (path, where, shown(source), "; ".join(reasons)))
    if failures:
        print("%d text(s) without a usable French translation" % failures)
    return 1 if failures else 0


def compare(old_path, new_path):
    def keyed(path):
        result = {}
        for context, source, comment, message in messages(path):
            translation = message.find("translation")
            state = translation.get("type") if translation is not None else None
            result[(context, source, comment)] = state
        return result

    old = keyed(old_path)
    new = keyed(new_path)
    for key in sorted(set(old) | set(new)):
        context, source, comment = key
        where = context + (" (" + comment + ")" if comment else "")
        if key not in new or new[key] in ("obsolete", "vanished"):
            print('  %s: "%s": no longer in the sources' % (where, shown(source)))
        elif key not in old:
            print('  %s: "%s": new text' % (where, shown(source)))
        elif old[key] != new[key]:
            print('  %s: "%s": state %s becomes %s' % (where, shown(source), old[key] or "finished", new[key] or "finished"))
    return 0


def main(arguments):
    if arguments[:1] == ["--compare"] and len(arguments) == 3:
        return compare(arguments[1], arguments[2])
    if not arguments or arguments[0].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return report(arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
