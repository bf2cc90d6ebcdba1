#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/seeds/<target>/: small sound and bad
databases (laid out as geodex/DatabaseFormat.h describes, with lookup addresses appended as
reader_fuzzer.cpp reads them), address texts, and source-table snippets in each layout,
taken from the shipped dataset extract where there is one. Run it from anywhere; it rewrites
the seed folders."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXTRACT = os.path.join(ROOT, "datasets", "geo-whois-asn-country",
                       "geo-whois-asn-country-ipv4-extract.csv")


def i32(value):
    return struct.pack("<i", value)


def address(a, b, c, d):
    return bytes([a, b, c, d])


def record(start, code):
    return start + code.encode()


def entry(start, offset, length):
    return start + i32(offset) + i32(length)


def database(ranges, per_block, terminal):
    index, data = b"", b""
    for first in range(0, len(ranges), per_block):
        block = ranges[first:first + per_block]
        index += entry(block[0][0], len(data), 6 * len(block))
        for start, code in block:
            data += record(start, code)
    data += record(*terminal)
    return i32(len(index)) + i32(len(data)) + index + data


def with_lookups(file_bytes, addresses):
    return file_bytes + b"".join(addresses) + bytes([len(addresses)])


def write(target, name, content):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(content)


def reader_seeds():
    a, b = address(0, 0, 0, 0), address(1, 0, 0, 0)
    c, t = address(2, 0, 0, 0), address(3, 0, 0, 0)
    data = record(a, "AA") + record(b, "BB") + record(c, "CC") + record(t, "TT")
    index = entry(a, 0, 12) + entry(c, 12, 6)
    probes = [a, address(1, 0, 0, 5), c, t, address(255, 255, 255, 255), address(0, 0, 0, 1)]
    seeds = {
        "two-blocks": i32(24) + i32(24) + index + data,
        "index-size-zero": i32(0) + i32(24) + data,
        "odd-block": i32(24) + i32(24) + entry(a, 0, 7) + entry(c, 12, 6) + data,
        "negative-offset": i32(24) + i32(24) + entry(a, 0, 12) + entry(c, -6, 6) + data,
        "past-data": i32(24) + i32(24) + entry(a, 0, 12) + entry(c, 24, 6) + data
        + record(address(5, 0, 0, 0), "XX"),
        "short-data": i32(24) + i32(12) + index + data,
        "index-not-whole": i32(30) + i32(24) + index + b"\x7f" * 6 + data,
    }
    ranges = [(address(i * 24, 0, 0, 0), chr(65 + i) + "x") for i in range(10)]
    seeds["ten-ranges"] = database(ranges, 3, (address(240, 0, 0, 0), "TT"))
    for name, file_bytes in seeds.items():
        write("fuzz_reader", name, with_lookups(file_bytes, probes))
        write("fuzz_verifier", name, file_bytes)


def a2bin_seeds():
    texts = ["1.2.3.4", "0.0.0.0", "255.255.255.255", "01.002.0003.000004", "256.1.1.1",
             "2147483647.0.0.0", "2147483648.0.0.0", "1.2.3.4...", "1.2.3.4.5", "1.2.3", "",
             "....", "1..3.4", ".1.2.3", " 1.2.3.4", "+1.2.3.4", "1..3.x", "200.10.0.7"]
    for number, text in enumerate(texts):
        write("fuzz_a2bin", "text-%02d" % number, text.encode())


def source_seeds():
    with open(EXTRACT, "rb") as source:
        csv_rows = source.read().split(b"\n")[:24]
    csv = b"\n".join(csv_rows) + b"\n"
    integer_csv = b"16777216,16777471,AU\n16777472,16778239,CN\n"
    ip2location = (b'"0","16777215","-","-"\n"16777216","16777471","AU","Australia"\n'
                   b'"16777472","16778239","CN","China"\n')
    delegated = (b"2|apnic|20110815|19|19830613|20110812|+1000\n"
                 b"apnic|*|ipv4|*|3|summary\n"
                 b"apnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
                 b"apnic|CN|ipv4|1.0.1.0|768|20110414|allocated|A92E1062|e-stats\n"
                 b"ripencc||ipv4|2.0.0.0|1024||available\n"
                 b"apnic|JP|ipv6|2001:200::|35|19990813|allocated\n")
    # Control byte: format in bits 0-1 (auto, csv, ip2location, delegated), skip bad rows in
    # bit 2, records per block - 1 in bits 3-5, MMDB in bit 6. The MMDB seeds (mmdb-*) are
    # files "geodex export --format mmdb" wrote, kept as they are: this script leaves them.
    write("fuzz_source_parsers", "csv-extract", bytes([0x00]) + b"start,end,country\n" + csv)
    write("fuzz_source_parsers", "csv-integer", bytes([0x01 | 0x08]) + integer_csv)
    write("fuzz_source_parsers", "ip2location", bytes([0x02 | 0x10]) + ip2location)
    write("fuzz_source_parsers", "delegated", bytes([0x03 | 0x04]) + delegated)
    write("fuzz_source_parsers", "csv-bad-rows",
          bytes([0x04]) + b"# comment\n1.2.3.4,1.2.3.3,AU\n1.2.3.4,1.2.3.9,A\n5.6.7.8,5.6.7.9,NZ\n")
    write("fuzz_source_parsers", "csv-ipv6",
          bytes([0x00]) + b"\xef\xbb\xbf2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n"
          b"::ffff:1.0.0.0,::ffff:1.0.0.255,au\n1.0.0.0,::ffff:1.0.0.255,AU\n"
          b"::,::1,--\nfe80::1%eth0,fe80::2,AU\n")
    write("fuzz_source_parsers", "csv-cidr",
          bytes([0x04 | 0x08]) + b"network,country\n1.0.0.0/24,AU\n2001:db8::/32,DE\n"
          b"::/0,ZZ\n1.0.0.1/24,AU\n2001:db8::/129,DE\n")
    write("fuzz_source_parsers", "ip2location-ipv6",
          bytes([0x02]) + b'"0","281470681743359","-","-"\n'
          b'"281470698520576","281470698520831","US","United States of America"\n'
          b'"42540528726795050063891204319802818560","42540528806023212578155541913346768895",'
          b'"AU","Australia"\n')
    write("fuzz_source_parsers", "delegated-ipv6",
          bytes([0x03 | 0x04]) + b"2|apnic|20110815|19|19830613|20110812|+1000\n"
          b"apnic|JP|ipv6|2001:200::|35|19990813|allocated\n"
          b"apnic|AU|ipv6|2001:200::1|35|19990813|allocated\n"
          b"2.3|arin|1702328401|83015|19700101|20231211|-0500\n"
          b"arin|US|ipv6|2600::|12|20060412|allocated\n")


if __name__ == "__main__":
    reader_seeds()
    a2bin_seeds()
    source_seeds()
