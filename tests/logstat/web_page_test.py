#!/usr/bin/env python3
"""logstat's web page, read with an HTML parser: it holds only the elements and
attributes of its own template, no address that leaves the page, both heat maps with
31 x 24 cells carrying the JSON's counts and totals, the time bar's parts, and the
log's text as the JSON gives it (control characters shown as their pictures).

Usage: web_page_test.py LOGSTAT SAMPLE_LOG
"""
import json
import os
import random
import re
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

# The template: each element and the attributes it may carry (names as the parser
# gives them, in lower case).
TEMPLATE = {
    "html": {"lang"}, "head": set(), "meta": {"charset", "name", "content"},
    "title": set(), "style": set(), "body": set(), "header": set(), "main": set(),
    "section": set(), "h1": set(), "h2": set(), "p": {"class"}, "b": set(),
    "ul": {"class"}, "li": set(), "div": {"class"}, "span": {"class", "style"},
    "table": {"class"}, "thead": set(), "tbody": set(), "tr": set(),
    "th": {"class"}, "td": {"class"},
    "svg": {"class", "viewbox", "role", "aria-label"},
    "rect": {"x", "y", "width", "height", "fill"},
    "text": {"class", "x", "y", "font-size", "text-anchor"},
}
CLASSES = {"legend", "bar", "key", "down", "offline", "sysop", "users", "forwarding",
           "idle", "figures", "n", "scroll", "heat", "rt", "ct", "gt", "scale", "share", "name"}
NUMBER = r"-?[0-9]+(\.[0-9]+)?"
ATTRIBUTE_VALUES = {
    "lang": r"en", "charset": r"utf-8", "name": r"viewport",
    "content": r"width=device-width, initial-scale=1", "role": r"img",
    "viewbox": r"0 0 [0-9]+ [0-9]+", "x": NUMBER, "y": NUMBER, "width": NUMBER,
    "height": NUMBER, "font-size": NUMBER, "text-anchor": r"start|middle|end",
    "fill": r"#eef1f4|hsl\(211,70%,[0-9]+\.[0-9]%\)", "style": r"width:[0-9]+\.[0-9]+%",
    "class": r"[a-z]+( [a-z]+)?",
    "aria-label": r"(connects|messages forwarded) by day of month and hour",
}
PARTS = [("down", "down_minutes"), ("offline", "offline_minutes"),
         ("sysop", "sysop_minutes"), ("users", "user_minutes"),
         ("forwarding", "idle_forward_minutes"), ("idle", "idle_minutes")]
FIGURE_ROWS = {
    "Minutes in log": "log_minutes", "System down": "down_minutes",
    "System offline": "offline_minutes", "System online": "online",
    "By sysop": "sysop", "Forwarding": "forwarding", "System available": "available",
    "By users": "user", "System idle": "idle", "GateWay in use": "gateway",
    "Connects": "connects", "Links": "links", "Times used by sysop": "sysop_uses",
    "GateWay uses": "gateway_uses", "File uploads": "uploads",
    "File downloads": "downloads", "Probable system crashes": "crashes",
    "Messages entered": "messages_entered", "NTS messages": "nts_messages",
    "Messages forwarded": "messages_forwarded",
}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.children = []  # nodes and strings

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def all(self, tag=None, cls=None):
        for c in self.children:
            if isinstance(c, Node):
                if (tag is None or c.tag == tag) and (cls is None or cls in c.attrs.get("class", "").split()):
                    yield c
                yield from c.all(tag, cls)


VOID = {"meta"}


class Page(HTMLParser):
    """The page as a tree; every element and attribute checked against the template."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.at = self.root
        self.faults = []
        self.doctype = None

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        if tag not in TEMPLATE:
            self.faults.append(f"element <{tag}> is not the template's")
        for name, value in attrs:
            if name not in TEMPLATE.get(tag, set()):
                self.faults.append(f"attribute {name} on <{tag}> is not the template's")
            elif not re.fullmatch(ATTRIBUTE_VALUES[name], value or ""):
                self.faults.append(f"{name}={value!r} on <{tag}>")
            if name == "class" and not set(value.split()) <= CLASSES:
                self.faults.append(f"class {value!r}")
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in VOID:
            self.at = node

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.at = self.at.parent

    def handle_endtag(self, tag):
        if self.at.tag != tag:
            self.faults.append(f"</{tag}> closes <{self.at.tag}>")
            return
        self.at = self.at.parent

    def handle_data(self, data):
        self.at.children.append(data)

    def handle_comment(self, data):
        self.faults.append("a comment")

    def handle_pi(self, data):
        self.faults.append("a processing instruction")


def shown(text):
    """Text as the page shows it: control characters as their pictures."""
    return "".join(chr(0x2400 + ord(c)) if ord(c) < 0x20 else "\u2421" if c == "\x7f" else c
                   for c in text)


def one_decimal(value):
    return "%.1f" % value


class Check:
    def __init__(self, what):
        self.what, self.failures = what, 0

    def equal(self, got, want, about):
        if got != want:
            self.failures += 1
            if self.failures <= 20:
                print(f"FAIL {self.what}: {about}: {repr(got)[:300]} != {repr(want)[:300]}")

    def true(self, ok, about):
        self.equal(bool(ok), True, about)


def check_heat_map(check, svg, table, what):
    rects = list(svg.all("rect"))
    check.equal(len(rects), 31 * 24, "cells in the heat map")
    lightness = {}
    for i, rect in enumerate(rects[:31 * 24]):
        day, hour = i // 24 + 1, i % 24
        count = table["cells"][day - 1][hour]
        check.equal(rect.text(), f"Day {day}, hour {hour}: {count} {what}", f"cell {day} {hour}")
        titles = list(rect.all("title"))
        check.equal(len(titles), 1, "a title in each cell")
        fill = rect.attrs.get("fill", "")
        if count == 0:
            check.equal(fill, "#eef1f4", f"empty cell {day} {hour}")
        else:
            lightness.setdefault(count, set()).add(float(re.search(r",([0-9.]+)%\)$", fill).group(1)))
    # Shaded by count: one shade per count, darker for more.
    shades = [lightness[c] for c in sorted(lightness)]
    for s in shades:
        check.equal(len(s), 1, "one shade for one count")
    flat = [min(s) for s in shades]
    check.true(all(a > b for a, b in zip(flat, flat[1:])), "more is darker")
    check.equal([int(t.text()) for t in svg.all("text", "rt")], table["row_totals"], "row totals")
    check.equal([int(t.text()) for t in svg.all("text", "ct")], table["column_totals"], "column totals")
    check.equal([int(t.text()) for t in svg.all("text", "gt")], [table["total"]], "grand total")


def check_page(what, html, doc):
    check = Check(what)
    page = Page()
    try:
        page.feed(html)
        page.close()
    except AssertionError as error:  # the parser's own word on markup it cannot read
        check.true(False, f"unreadable markup: {error}")
        return check.failures
    for fault in page.faults[:20]:
        check.true(False, fault)
    check.equal(page.doctype, "DOCTYPE html", "doctype")
    check.equal(page.at, page.root, "every element closed")
    # Nothing that leaves the page: no address in the style sheet or anywhere in the markup.
    style = "".join(n.text() for n in page.root.all("style"))
    for bad in ("url(", "@import", "//", "http", "\\"):
        check.true(bad not in style, f"{bad} in the style sheet")
    markup = "".join(re.findall(r"<[^>]*>", html))
    for bad in ("//", "javascript", "href", "src", "data:"):
        check.true(bad not in markup.lower(), f"{bad} in the markup")
    check.equal(len(list(page.root.all("html"))), 1, "one page")

    # The heading.
    call = shown(doc["station_call"])
    check.equal([n.text() for n in page.root.all("title")][0], f"Log for {call}", "title")
    check.equal([n.text() for n in page.root.all("h1")], [f"Log for {call}"], "heading")
    header = next(page.root.all("header"))
    paragraphs = [p.text() for p in header.all("p")]
    check.equal(paragraphs[0], f"From {shown(doc['from']['printed'])} to {shown(doc['to']['printed'])}", "stamps")
    check.equal(paragraphs[1], f"Data from file {shown(doc['data_file'])}: {doc['log_items']} log items", "file")

    # The time bar: only the parts above 0, in order, their widths in proportion; the
    # legend keeps all six figures.
    bar = next(page.root.all("div", "bar"))
    spans = list(bar.all("span"))
    parts = [(kind, doc[name]) for kind, name in PARTS]
    check.equal([s.attrs["class"] for s in spans], [k for k, v in parts if v > 0], "parts of the bar")
    positive = sum(v for _, v in parts if v > 0)
    widths = [float(s.attrs["style"][len("width:"):-1]) for s in spans]
    for width, (kind, minutes) in zip(widths, [p for p in parts if p[1] > 0]):
        check.true(abs(width - minutes / positive * 100) < 0.001, f"width of {kind}")
    if spans:
        check.true(abs(sum(widths) - 100) < 0.01, "the bar is whole")
    legend = [li.text() for li in next(page.root.all("ul", "legend")).all("li")]
    check.equal(len(legend), 6, "six parts in the legend")
    for text, (kind, minutes) in zip(legend, parts):
        check.true(text.endswith(f": {minutes} minutes"), f"legend of {kind}: {text}")
    if doc["idle_minutes"] >= 0:
        check.equal(sum(v for _, v in parts), doc["log_minutes"], "the parts add up to the log")

    # The figures' tables.
    seen = set()
    for table in page.root.all("table", "figures"):
        for row in table.all("tr"):
            label = next(row.all("th")).text()
            cells = [td.text() for td in row.all("td")]
            name = FIGURE_ROWS.get(label)
            check.true(name is not None, f"a row {label!r}")
            if name is None:
                continue
            seen.add(label)
            if name in doc:
                check.equal(int(cells[0]), doc[name], label)
            else:
                check.equal(int(cells[0]), doc[name + "_minutes"], label)
                share = [k for k in doc if k.startswith(name + "_percent_of_")][0]
                check.true(cells[1].startswith(one_decimal(doc[share]) + "% of "), f"share of {label}")
    check.equal(seen, set(FIGURE_ROWS), "every figure on the page")
    messages = {r.all("th").__next__().text(): [td.text() for td in r.all("td")] for t in page.root.all("table", "figures") for r in t.all("tr")}
    check.equal(messages["NTS messages"][1], one_decimal(doc["nts_percent_of_entered"]) + "% of messages entered", "NTS share")
    check.equal(messages["Messages forwarded"][1], one_decimal(doc["forwarded_percent_of_entered"]) + "% of messages entered", "forwarded share")

    # The heat maps.
    maps = list(page.root.all("svg", "heat"))
    check.equal(len(maps), 2, "two heat maps")
    if len(maps) == 2:
        check_heat_map(check, maps[0], doc["connect_table"], "connects")
        check_heat_map(check, maps[1], doc["forward_table"], "messages forwarded")

    # The destinations, in report order, each with its bar.
    rows = []
    for table in page.root.all("table"):
        if "figures" not in table.attrs.get("class", ""):
            rows = [r for r in next(table.all("tbody")).all("tr")]
    check.equal(len(rows), len(doc["destinations"]), "destinations")
    most = max([d["count"] for d in doc["destinations"]] or [0])
    for row, d in zip(rows, doc["destinations"]):
        cells = [td.text() for td in row.all("td")]
        check.equal(cells[:3], [shown(d["name"]), str(d["count"]), one_decimal(d["percent_of_forwarded"]) + "%"], "destination")
        bar = next(row.all("span"))
        check.true(abs(float(bar.attrs["style"][6:-1]) - d["count"] / most * 100) < 0.01, "destination's bar")
    return check.failures


def run(logstat, args):
    done = subprocess.run([logstat] + args, capture_output=True, check=False)
    if done.returncode != 0 or done.stderr:
        raise SystemExit(f"FAIL: logstat {args}: status {done.returncode}, {done.stderr!r}")
    return done.stdout


def odd_log(rng):
    """Lines of every record type, with text meant to break a page: markup, quotes,
    addresses, control characters and bytes above 127."""
    texts = [b"", b"W6ABC", b"<script>alert(1)</script>", b"1 @ <img src=http://x/a.png>",
             b"2 @ \"onload=x", b"3 @ &amp;&#60;", b"4 @ javascript:x", b"5 @ \x01\x1b\x7f<",
             b"6 @ \x80\xe9\xdb\xfe", b"<!-- x", b"]]><![CDATA[", b"7 @ K6HUB", b"8 @ a'b"]
    lines = []
    for _ in range(rng.randrange(10, 200)):
        stamp = "91%02d%02d%02d%02d" % (rng.randrange(1, 13), rng.randrange(0, 34),
                                        rng.randrange(0, 26), rng.randrange(0, 60))
        line = (rng.choice("CCXXMMMFGZ") + stamp + rng.choice("IILSSABQDFTCMRKWU")
                + rng.choice("SSERTPB ") + " ").encode() + rng.choice(texts)
        if rng.randrange(20) == 0:
            line = line[:rng.randrange(14)]
        lines.append(line)
    return b"\r\n".join(lines) + b"\r\n"


def main():
    logstat, sample = sys.argv[1], sys.argv[2]
    rng = random.Random(1991)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        logs = [("the sample week", open(sample, "rb").read()), ("an empty log", b"")]
        # Forwarding outside connections longer than the idle time: idle below 0.
        logs.append(("idle below 0", b"X9103100800B  \r\nC9103100810A  W6ABC\r\nX9103100820B  W6ABC\r\n"
                     b"M9103100820FS \r\nM9103100900FP 1 @ W6BBS\r\nM9103100910FE \r\n"))
        # Every byte above 127 in the station call and the destinations' names.
        high = bytes(range(0x80, 0x100))
        every = [b"C9103100800S  " + high[i:i + 6] for i in range(0, 6, 6)]
        every += [b"M9103100801FP 1 @ " + high[i:i + 9] for i in range(0, 128, 9)]
        logs.append(("code page 437", b"\r\n".join(every) + b"\r\n"))
        logs += [(f"odd log {i}", odd_log(rng)) for i in range(40)]
        for what, data in logs:
            path = os.path.join(tmp, "BBS<&>.LOG")
            with open(path, "wb") as f:
                f.write(data)
            doc = json.loads(run(logstat, ["--json", path]))
            html = run(logstat, ["--html", path]).decode("utf-8")  # strict: valid UTF-8
            failures += check_page(what, html, doc)
            if what == "code page 437":
                names = [d["name"] for d in doc["destinations"]]
                want = [high[i:i + 9].decode("cp437") for i in range(0, 128, 9)]
                if sorted(names) != sorted(want) or doc["station_call"] != high[:6].decode("cp437"):
                    print(f"FAIL code page 437: {names} {doc['station_call']!r}")
                    failures += 1
    print(f"{len(logs)} pages read, {failures} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
