"""Makes the screenshots of the HTML report in docs/: the page of the bundled
sample with its optional fields, linked to a site, in headless Chromium
without a network, 1280 pixels wide (the whole page) and 390 pixels wide
(the top of the page, as a phone shows it).

    python3 scripts/report_screenshots.py [--python .venv3/bin/python] [--out docs]

The page is made by the checkout's own report command, its time fixed by
SOURCE_DATE_EPOCH; the desktop shot is as tall as the page (measured on a
smaller shot first).
"""
from __future__ import print_function

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DUMP = os.path.join(ROOT, "examples", "sample-with-meta.json")
SITE = "https://bicycles.stackexchange.com"
EPOCH = "1798149489"
# (file, width, height): the desktop's height None, the page's own.
SHOTS = [("report.png", 1280, None), ("report-phone.png", 390, 1700)]
# White space kept below the page's last line, in pixels.
MARGIN = 40
# The page is measured on a shot this many times smaller, this tall at most.
MEASURE, TALLEST = 8, 16000


def page(python, folder):
    """The report's page, written into `folder`."""
    out = os.path.join(folder, "report.html")
    environment = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, PYTHON=python)
    subprocess.check_call([os.path.join(HERE, "with-nltk-data.sh"), python, "-m",
                           "forumreport", DUMP, "-q", "-f", "html", "-o", out, "--site", SITE],
                          cwd=ROOT, env=environment)
    return out


def offline():
    """A network namespace of its own, where the machine allows one."""
    with open(os.devnull, "w") as devnull:
        if subprocess.call(["unshare", "-n", "true"], stderr=devnull) == 0:
            return ["unshare", "-n"]
    return []


def shoot(html, png, width, height, folder, scale=1):
    command = offline() + [
        shutil.which("chromium") or "chromium-browser", "--headless", "--no-sandbox",
        "--disable-gpu", "--user-data-dir=%s" % os.path.join(folder, "profile"),
        "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
        "--host-resolver-rules=MAP * ~NOTFOUND", "--hide-scrollbars",
        "--window-size=%d,%d" % (width, height), "--force-device-scale-factor=%g" % scale,
        "--screenshot=%s" % png, "file://" + html]
    subprocess.check_call(command, stderr=subprocess.DEVNULL)


def read_png(path):
    """(width, height, rows of bytes, 3 or 4 bytes a pixel) of an 8-bit RGB
    or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    size = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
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
        rows.append(bytes(line))
        previous = line
    return width, height, rows, size


def page_height(html, width, folder):
    """The height of the page in pixels at `width`: the last row of a small
    shot that is not all white, and MARGIN below it."""
    small = os.path.join(folder, "measure.png")
    shoot(html, small, width, TALLEST, folder, 1.0 / MEASURE)
    # Chromium may not scale down as far as asked: the shot's width says.
    pixels, height, rows, size = read_png(small)
    white = b"\xff" * (pixels * size)
    last = max(y for y, row in enumerate(rows) if row != white)
    return min(TALLEST, -(-(last + 1) * width // pixels) + MARGIN)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--python", default=os.path.join(ROOT, ".venv3", "bin", "python"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args(argv)
    folder = tempfile.mkdtemp(prefix="report-shots-")
    try:
        html = page(args.python, folder)
        for name, width, height in SHOTS:
            target = os.path.join(args.out, name)
            shoot(html, target, width, height or page_height(html, width, folder), folder)
            print("wrote %s" % os.path.relpath(target))
    finally:
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
