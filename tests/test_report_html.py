"""The HTML report opened in a real browser, headless Chromium with no
network: every ranking's chart must be drawn, with one bar per entry."""
from __future__ import print_function

import io
import os
import re
import struct
import subprocess
import zlib

import pytest

from conftest import realdata_path
from test_report_command import RANKINGS, SAMPLE, run_command

# Narrow, so that the screenshot is small to decode; tall enough for the
# longest page (the charts scale with the width).
WIDTH, HEIGHT = 480, 2400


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


def browse(page, tmpdir, *what):
    """Runs headless Chromium on the file `page`, without network; returns
    its standard output."""
    command = offline() + [
        chromium(), "--headless", "--no-sandbox", "--disable-gpu",
        "--user-data-dir=%s" % tmpdir.join("profile"),
        # Without a network namespace, no connection can go anywhere either.
        "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--window-size=%d,%d" % (WIDTH, HEIGHT), "--hide-scrollbars",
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
    # The first series colour of pygal's default style, on the plot's white.
    r, g, b = pixel
    return r > 200 and 80 < g < 170 and 80 < b < 170


def drawn_bars(rows):
    """The number of bars in the screenshot: runs of rows that hold a long
    stretch of bar colour."""
    bars, inside = 0, False
    for row in rows:
        filled = sum(1 for pixel in row if is_bar(pixel)) > 20
        if filled and not inside:
            bars += 1
        inside = filled
    return bars


@pytest.fixture(scope="module", params=["sample", "coffee-forum.json"])
def page(request, tmpdir_factory, forumstat):
    path = SAMPLE if request.param == "sample" else realdata_path(request.param)
    out = str(tmpdir_factory.mktemp("html").join("report.html"))
    status, stdout, err = run_command([path, "--format", "html", "-o", out])
    assert (status, stdout, err) == (0, b"", "")
    return out, forumstat.analyze_data(forumstat.load_json_data(path))


def test_page_loads_nothing(page):
    with io.open(page[0], encoding="utf-8") as f:
        html = f.read()
    # pygal writes each chart's settings in an inline script; nothing else
    # may run, and nothing may come from elsewhere.
    assert re.findall(r"<script[^>]*>", html) == ['<script type="text/javascript">'] * (
        html.count('<figure class="chart"'))
    assert "@import" not in html
    assert not re.search(r"""(src|href)\s*=|url\(\s*['"]?\w+:""", html)
    # The only addresses: the SVG namespace and pygal's credits in comments.
    addresses = set(re.findall(r"https?://[^\s\"'<>]+", html))
    assert addresses <= set(["http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink",
                             "http://pygal.org--", "http://github.com/Kozea/pygal--"])


def test_browser_draws_every_chart(page, tmpdir):
    path, report = page
    dom = browse(path, tmpdir, "--dump-dom")
    charts = dict(re.findall(r'<figure class="chart" id="(\w+)">(.*?)</figure>', dom, re.S))
    assert sorted(charts) == sorted(key for key in RANKINGS if report[key])
    for key, svg in charts.items():
        assert svg.count('class="rect reactive tooltip-trigger"') == len(report[key]), key
    assert report["shortest_answer"]["body"].split()[0] in dom

    screenshot = str(tmpdir.join("report.png"))
    browse(path, tmpdir, "--screenshot=%s" % screenshot)
    rows = png_rows(screenshot)
    colours = set(pixel for row in rows[::10] for pixel in row[::10])
    assert len(colours) > 20, "the page is blank"
    assert drawn_bars(rows) == sum(len(report[key]) for key in RANKINGS)
