#!/usr/bin/env python3
"""Makes the user guide the program opens (F1, 帮助) from docs/user-guide.md.

Debian's python3-markdown does the Markdown; this only wraps its body in a
page that names its character set, language and title.
usage: userguide-html.py SOURCE.md TARGET.html
"""
import html
import os
import sys

import markdown


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "toc", "sane_lists"])
    title = next((line.lstrip("# ").strip() for line in text.splitlines() if line.startswith("# ")),
                 "Corvane 使用说明")
    page = f"""<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(title)}</title>
<style>
body {{ font-family: sans-serif; max-width: 50em; margin: 1em auto; padding: 0 1em; line-height: 1.6; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #888; padding: 0.2em 0.6em; text-align: left; }}
code, pre {{ background: #f3f3f3; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    tmp = target + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
