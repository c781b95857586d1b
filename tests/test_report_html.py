"""The HTML report opened in a real browser, headless Chromium with no
network, at a desktop's width and a phone's: the overview cards, every
ranking's chart with one bar per entry, the hover titles of long labels, and
the month chart of dumps with dates."""
from __future__ import print_function

import io
import json
import os
import re
import struct
import subprocess
import zlib

import pytest

from conftest import realdata_path
from test_report_command import RANKINGS, SAMPLE, run_command
from test_report_overview import LONG_TITLE, META, write_dump

from forumreport import analyses

# A desktop's width and a phone's (CSS pixels), each tall enough for the
# longest page; the screenshots are taken at half the pixels, to be quick to
# decode.
WIDTHS = {"desktop": (1280, 8000), "phone": (390, 14000)}
SCALE = 0.5
SITE = "https://coffee.example"


def chromium():
    for name in ("chromium", "chromium-browser"):
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK):
                return path
    pytest.skip("Chromium is not installed (scripts/install-chromium.sh, run by "
                "make test, could not install Debian's chromium package here)")


def browser_env():
    """The environment without the sanitizer runtime that the suite may run
    under: it is meant for our modules, not for the browser."""
    environment = dict(os.environ)
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        environment.pop(name, None)
    return environment


def offline():
    """The command prefix that runs a program without a network: a network
    namespace of its own, where the machine allows one."""
    with open(os.devnull, "w") as devnull:
        if subprocess.call(["unshare", "-n", "true"], stderr=devnull,
                           env=browser_env()) == 0:
            return ["unshare", "-n"]
    return []


def browse(page, tmpdir, *what, **size):
    """Runs headless Chromium on the file `page`, without network, its
    window `size` (width and height in CSS pixels, the desktop's by
    default); returns its standard output."""
    width, height = size.get("size", WIDTHS["desktop"])
    command = offline() + [
        chromium(), "--headless", "--no-sandbox", "--disable-gpu",
        "--user-data-dir=%s" % tmpdir.join("profile"),
        # Without a network namespace, no connection can go anywhere either.
        "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--window-size=%d,%d" % (width, height), "--hide-scrollbars",
        "--force-device-scale-factor=%s" % SCALE,
    ] + list(what) + ["file://" + page]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=browser_env())
    out, err = process.communicate()
    assert process.returncode == 0, err
    return out.decode("utf-8")


def png_rows(path):
    """The rows of an 8-bit RGB or RGBA PNG, each a list of (r, g, b)."""
    with io.open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    size = 3 if colour == 2 else 4
    raw = bytearray(zlib.decompress(b"".join(chunks)))
    stride = width * size
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - size] if x >= size else 0
            up = previous[x]
            corner = previous[x - size] if x >= size else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc
                                      else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, size)])
        previous = line
    return rows


def is_bar(pixel):
    # The bars' colour, #4a78c2, give or take the edges' blending.
    return all(abs(have - want) <= 16 for have, want in zip(pixel, (74, 120, 194)))


def drawn_bars(rows):
    """The bars in the screenshot, from the top: the left edge (pixels) of
    each run of rows that hold bar colour."""
    bars, inside = [], False
    for row in rows:
        columns = [x for x, pixel in enumerate(row) if is_bar(pixel)]
        filled = len(columns) >= 3
        if filled and not inside:
            bars.append(columns[0])
        inside = filled
    return bars


PAGES = {
    "sample": (lambda tmpdir: SAMPLE, []),
    "coffee-forum.json": (lambda tmpdir: realdata_path("coffee-forum.json"), []),
    "with dates and tags": (lambda tmpdir: write_dump(tmpdir, META), ["--site", SITE]),
}


@pytest.fixture(scope="module", params=sorted(PAGES))
def page(request, tmpdir_factory, forumstat):
    """(page, analyze_data's report, the overview, the page as the browser
    read it) of each dump."""
    folder = tmpdir_factory.mktemp("html")
    make_path, options = PAGES[request.param]
    path = make_path(folder)
    out = str(folder.join("report.html"))
    status, stdout, err = run_command([path, "--format", "html", "-o", out] + options)
    assert (status, stdout, err) == (0, b"", "")
    status, stdout, err = run_command([path, "--format", "json"])
    overview = json.loads(stdout.decode("utf-8"))["overview"]
    dom = browse(out, folder, "--dump-dom")
    return out, forumstat.analyze_data(forumstat.load_json_data(path)), overview, dom


def test_page_loads_nothing(page):
    with io.open(page[0], encoding="utf-8") as f:
        html = f.read()
    assert "<script" not in html and "@import" not in html and "url(" not in html
    assert not re.search(r"""src\s*=""", html)
    # Links only to the posts, with --site.
    links = re.findall(r'href="([^"]*)"', html)
    assert all(re.match(re.escape(SITE) + r"/questions/\d+$", link) for link in links)
    assert set(re.findall(r"https?://[^\s\"'<>]+", html)) <= set(links)


def cards(dom):
    return dict(re.findall(r'<div class="card"><dt>(.*?)</dt><dd>([^<]*)', dom))


def section_of(dom, key):
    """The page's section of the table `key` ("" when it has none)."""
    found = re.search(r'<section id="%s">(.*?)</section>' % key, dom, re.S)
    return found.group(1) if found else ""


# The report's own tables (the forum's health), after the rankings.
HEALTH = [analysis.key for analysis in analyses.in_place_order()
          if analysis.kind == analyses.HEALTH]


def test_overview_cards(page):
    _, _, overview, dom = page
    shown = cards(section_of(dom, "overview"))
    assert shown["Questions"] == "{:,}".format(overview["questions"])
    assert shown["Answers"] == "{:,}".format(overview["answers"])
    assert shown["Distinct askers"] == "%d" % overview["distinct_askers"]
    assert shown["Unanswered questions"] == "%d" % overview["unanswered"]
    assert ("Accepted answer" in shown) == ("accepted" in overview)
    assert len(shown) == 6 + ("accepted" in overview) + ("first_date" in overview)
    # The dump's file name, not its path.
    assert u'<p class="meta">%s \u00b7 ' % overview["file"] in dom


def test_one_chart_per_ranking(page):
    _, report, overview, dom = page
    charts = dict((key, chart) for key, chart in re.findall(
        r'<figure class="chart bars" id="chart-(\w+)">(.*?)</figure>', dom, re.S)
        if key not in HEALTH)
    expected = dict((key, report[key]) for key in RANKINGS if report[key])
    if overview.get("top_tags"):
        expected["top_tags"] = overview["top_tags"]
    assert sorted(charts) == sorted(expected)
    for key, chart in charts.items():
        assert chart.count('<span class="bar"') == len(expected[key]), key
        values = re.findall(r'<span class="value"[^>]*>([\d,]+)</span>', chart)
        assert values == ["{:,}".format(count) for _, count in expected[key]], key
    # A section per table in the formats' order: the overview and its
    # tables first (saying they need a dump with the fields when it has
    # none), the shortest answer, the rankings; each under its sentence.
    sections = re.findall(r'<section id="([\w-]+)">\n<h2>[^<]+</h2>\n<p class="counts">', dom)
    assert sections == ["overview", "top_tags", "per_month", "shortest_answer"] + RANKINGS \
        + HEALTH


def test_month_chart_only_with_dates(page):
    _, _, overview, dom = page
    months = re.findall(r"<rect [^>]*><title>(\d{4}-\d{2}): ", section_of(dom, "per_month"))
    if "per_month" not in overview:
        assert 'id="chart-per_month"' not in dom and months == []
        assert re.search(r'<section id="per_month">\n.*\n.*\n<p class="empty needs_meta">'
                         r'needs a dump imported with forumstat-import --with-meta: this '
                         r'one has no dates</p>', dom)
        return
    assert months == [month for month, _, _ in overview["per_month"]]
    assert "<title>2014-02: 0 questions, 0 answers</title>" in dom


def test_long_labels_cut_with_their_full_text_on_hover(page):
    _, report, _, dom = page
    labels = re.findall(r'<(?:span|a) class="label"(?: href="([^"]*)")? title="([^"]*)">'
                        r'([^<]*)</(?:span|a)>', dom)
    assert labels
    for link, title, text in labels:
        assert len(text) <= 60
        assert text == title or (text.endswith(u"\u2026") and title.startswith(text[:-1]))
    titles = [as_text(name) for name, _ in report["most_answered_questions"]]
    if LONG_TITLE in titles:
        (link, title, text), = [label for label in labels if label[1] == LONG_TITLE]
        assert text.endswith(u"\u2026") and link == SITE + "/questions/2"


def as_text(value):
    return value if not isinstance(value, bytes) else value.decode("utf-8")


@pytest.mark.parametrize("screen", sorted(WIDTHS))
def test_browser_draws_every_bar(page, tmpdir, screen):
    path, report, overview, dom = page
    screenshot = str(tmpdir.join("report.png"))
    browse(path, tmpdir, "--screenshot=%s" % screenshot, size=WIDTHS[screen])
    rows = png_rows(screenshot)
    width = len(rows[0])
    colours = set(pixel for row in rows[::10] for pixel in row[::10])
    assert len(colours) > 20, "the page is blank"
    bars = drawn_bars(rows)
    # A count of 0 has a bar of no width.
    rankings = [report[key] for key in RANKINGS] + [overview.get("top_tags", [])]
    ranked = sum(1 for ranking in rankings for _, count in ranking if count)
    # then, on a dump with dates, the distribution of the times to first
    # answer, further down the page
    times = re.findall(r'<span class="value"[^>]*>([\d,]+)</span>',
                       section_of(dom, "response_times"))
    assert len(bars) == ranked + sum(1 for count in times if count != "0")
    bars = bars[:ranked]
    if screen == "desktop":
        # Beside their labels.
        assert min(bars) > 0.25 * width
    else:
        # Under their labels, from the left margin.
        assert max(bars) < 0.1 * width


@pytest.mark.parametrize("top, step, end", [
    (0, 1, 1), (1, 1, 1), (7, 2, 8), (10, 2, 10), (85, 20, 100), (130, 50, 150),
    (760, 200, 800), (12345, 5000, 15000)])
def test_round_axis_steps(top, step, end):
    from forumreport.charts import axis
    assert axis(top) == (step, end)


def test_links_to_the_posts():
    from forumreport.document import addresses
    from forumreport.local import links
    records = [{"title": "Same", "id": 1}, {"title": "Other", "id": True},
               {"title": "Same", "id": 7}, {"title": "No id"}]
    assert addresses(links(records), SITE + "/") == {"Same": SITE + "/questions/7"}
