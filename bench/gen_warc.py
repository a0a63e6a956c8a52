#!/usr/bin/env python3
"""gen_warc.py SIZE_MB OUT PAGE: a made-up crawl of about SIZE_MB MiB as
stored, as crawlers write it: for each URL a request, a response (HTTP head,
then an HTML payload cut from PAGE at a line break, 5 to 80 KiB, and closed) and a
metadata record, each record one gzip member. The same arguments always
give the same bytes."""
import gzip
import random
import sys

size = int(float(sys.argv[1]) * (1 << 20))
out_path, page_path = sys.argv[2], sys.argv[3]
page = open(page_path, 'rb').read()
rng = random.Random(28500)


def record(kind, uri, block, ctype, n):
    head = (f'WARC/1.1\r\nWARC-Type: {kind}\r\nWARC-Target-URI: {uri}\r\n'
            f'WARC-Date: 2024-03-01T12:{n // 60 % 60:02d}:{n % 60:02d}Z\r\n'
            f'WARC-Record-ID: <urn:uuid:00000000-0000-0000-0000-{n:012d}>\r\n'
            f'Content-Type: {ctype}\r\nContent-Length: {len(block)}\r\n\r\n').encode()
    return gzip.compress(head + block + b'\r\n\r\n', compresslevel=6, mtime=0)


with open(out_path, 'wb') as out:
    written = n = at = 0
    out.write(record('warcinfo', '', b'software: gen_warc.py\r\nformat: WARC File Format 1.1\r\n',
                     'application/warc-fields', n))
    while written < size:
        n += 1
        uri = f'https://site{n % 97}.example.com/page/{n}.html'
        length = rng.randint(5 << 10, 80 << 10)
        if at + length > len(page):
            at = 0
        end = page.find(b'\n', at + length)
        end = len(page) if end < 0 else end + 1
        # Closed, so no snippet runs on into the next record.
        body = page[at:end] + b'</a></body></html>\n'
        at = end
        request = f'GET /page/{n}.html HTTP/1.1\r\nHost: site{n % 97}.example.com\r\n\r\n'.encode()
        response = (b'HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n'
                    + f'Content-Length: {len(body)}\r\n\r\n'.encode() + body)
        meta = f'fetchTimeMs: {n % 900}\r\n'.encode()
        for r in (record('request', uri, request, 'application/http; msgtype=request', n),
                  record('response', uri, response, 'application/http; msgtype=response', n),
                  record('metadata', uri, meta, 'application/warc-fields', n)):
            out.write(r)
            written += len(r)
