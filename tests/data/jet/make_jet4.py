#!/usr/bin/env python3
"""Writes a minimal Jet 4 (Access 2000) database file for the tests: the
catalog (MSysObjects) and the user tables a JSON spec gives, without indexes.
Made by this project from the public format notes of the mdbtools project
(HACKING.md of libmdb); mdb-tables and mdb-export read what it writes.

Usage: make_jet4.py OUT < SPEC.json
SPEC: {"tables": [{"name": "PRESET_DEFS",
                   "columns": [["machine_type", "Text"], ["Pass", "Integer"], ...],
                   "rows": [["A1", 2], ...]}]}   (null for Null)
Types: Boolean, Byte, Integer, Long, Single, Double, Text (UCS-2, not
compressed).
"""
import json
import struct
import sys

PAGE = 4096

BOOL, BYTE, INT, LONG, FLOAT, DOUBLE, TEXT, OLE = 1, 2, 3, 4, 6, 7, 10, 11
TYPES = {"Boolean": BOOL, "Byte": BYTE, "Integer": INT, "Long": LONG, "Single": FLOAT,
         "Double": DOUBLE, "Text": TEXT}
VARIABLE = (TEXT, OLE)
FIXED = {BYTE: "<B", INT: "<h", LONG: "<i", FLOAT: "<f", DOUBLE: "<d"}

# The catalog's columns that readers look up by name.
CATALOG = [("Id", LONG), ("ParentId", LONG), ("Name", TEXT), ("Type", INT), ("Flags", LONG),
           ("LvProp", OLE)]
TABLES_CONTAINER = 0x0F000001
SYSTEM_FLAG = -0x80000000


def rc4(key, n):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for _ in range(n):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def header_page():
    """Page 0: the magic, the version (1: Jet 4) and the RC4-masked block from
    0x18 (128 bytes) holding the code page and the sort order."""
    p = bytearray(PAGE)
    p[0:4] = b"\x00\x01\x00\x00"
    p[4:20] = b"Standard Jet DB\x00"
    struct.pack_into("<I", p, 0x14, 1)
    plain = bytearray(128)
    struct.pack_into("<H", plain, 0x3C - 0x18, 1252)
    struct.pack_into("<I", plain, 0x6E - 0x18, 0x0409)
    mask = rc4(struct.pack("<I", 0x6B39DAC7), len(plain))
    p[0x18:0x18 + len(plain)] = bytes(a ^ b for a, b in zip(plain, mask))
    return p


def tdef_page(columns, num_rows, system, used_map, free_map):
    """A table definition on one page: the 63-byte head, 25 bytes a column,
    the names (length and UCS-2), no indexes."""
    p = bytearray(PAGE)
    p[0], p[1] = 2, 1
    struct.pack_into("<I", p, 16, num_rows)
    p[40] = 0x53 if system else 0x4E
    variable = sum(1 for _, t in columns if t in VARIABLE)
    struct.pack_into("<HHH", p, 41, len(columns), variable, len(columns))
    struct.pack_into("<II", p, 47, 0, 0)
    struct.pack_into("<II", p, 55, used_map, free_map)
    defs, names = bytearray(), bytearray()
    fixed_at = var_at = 0
    for number, (name, t) in enumerate(columns):
        d = bytearray(25)
        d[0] = t
        struct.pack_into("<H", d, 5, number)
        struct.pack_into("<H", d, 9, number)
        if t in VARIABLE:
            struct.pack_into("<H", d, 7, var_at)
            var_at += 1
            if t == TEXT:
                struct.pack_into("<H", d, 11, 0x0409)
            d[15] = 0x02  # may be null
            struct.pack_into("<H", d, 23, 510 if t == TEXT else 0)
        else:
            d[15] = 0x03  # fixed, may be null
            size = struct.calcsize(FIXED[t]) if t in FIXED else 1
            struct.pack_into("<HH", d, 21, fixed_at, size)
            fixed_at += 0 if t == BOOL else size
        defs += d
        encoded = name.encode("utf-16-le")
        names += struct.pack("<H", len(encoded)) + encoded
    body = defs + names + b"\xff\xff"
    p[63:63 + len(body)] = body
    end = 63 + len(body)
    if end > PAGE:
        raise SystemExit("make_jet4: too many columns for one definition page")
    struct.pack_into("<I", p, 8, end)
    struct.pack_into("<H", p, 2, PAGE - end - 8)
    return p


def encode_row(columns, values):
    """num_cols, the fixed columns, the variable ones, then eod, the
    variable columns' offsets (last first), their count and the null mask
    (1: not null; a Boolean's value)."""
    if len(values) != len(columns):
        raise SystemExit("make_jet4: a row of %d values for %d columns" % (len(values), len(columns)))
    present = bytearray((len(columns) + 7) // 8)
    fixed, variable = bytearray(), []
    for i, ((_, t), v) in enumerate(zip(columns, values)):
        if v is not None and (t != BOOL or v):
            present[i // 8] |= 1 << (i % 8)
        if t in VARIABLE:
            variable.append(None if v is None else str(v).encode("utf-16-le"))
        elif t != BOOL:
            fixed += struct.pack(FIXED[t], 0 if v is None else v)
    row = bytearray(struct.pack("<H", len(columns))) + fixed
    offsets = []
    for v in variable:
        offsets.append(len(row))
        row += v or b""
    tail = struct.pack("<H", len(row))
    for at in reversed(offsets):
        tail += struct.pack("<H", at)
    tail += struct.pack("<H", len(variable)) + bytes(present)
    return bytes(row + tail)


def data_pages(tdef, rows):
    """Rows from the end of each page towards its head (14 bytes and 2 a row)."""
    pages, current = [], []
    for r in rows:
        if 14 + 2 * (len(current) + 1) + sum(map(len, current)) + len(r) > PAGE:
            pages.append(current)
            current = []
        current.append(r)
    pages.append(current)
    out = []
    for chunk in pages:
        p = bytearray(PAGE)
        p[0], p[1] = 1, 1
        struct.pack_into("<I", p, 4, tdef)
        struct.pack_into("<H", p, 12, len(chunk))
        end = PAGE
        for i, r in enumerate(chunk):
            start = end - len(r)
            p[start:end] = r
            struct.pack_into("<H", p, 14 + 2 * i, start)
            end = start
        struct.pack_into("<H", p, 2, end - 14 - 2 * len(chunk))
        out.append(p)
    return out


def usage_map(pages):
    """A map stored within (type 0) from page 0."""
    m = bytearray(64)
    for page in pages:
        if page >= (len(m) - 5) * 8:
            raise SystemExit("make_jet4: the file is too big for its usage maps")
        m[5 + page // 8] |= 1 << (page % 8)
    return bytes(m)


def build(spec):
    tables = []
    for t in spec["tables"]:
        columns = [(name, TYPES[kind]) for name, kind in t["columns"]]
        tables.append((t["name"], columns, [encode_row(columns, r) for r in t["rows"]]))
    # Pages: 0 header, 1 the file's usage map, 2 the catalog's definition (a
    # fixed place), the catalog's data, then each table's definition and
    # data, and last the page holding the tables' usage maps as rows.
    pages = {0: header_page()}
    next_page = 3
    cat_data_at = next_page
    next_page += 1
    layout = []
    for name, columns, rows in tables:
        tdef = next_page
        data = data_pages(tdef, rows)
        layout.append((name, columns, rows, tdef, list(range(tdef + 1, tdef + 1 + len(data))), data))
        next_page = tdef + 1 + len(data)
    maps_at = next_page
    catalog_rows = [encode_row(CATALOG, [TABLES_CONTAINER, 0x0F000000, "Tables", 3, 0, None]),
                    encode_row(CATALOG, [2, TABLES_CONTAINER, "MSysObjects", 1, SYSTEM_FLAG, None])]
    catalog_rows += [encode_row(CATALOG, [tdef, TABLES_CONTAINER, name, 1, 0, None])
                     for name, _, _, tdef, _, _ in layout]
    (cat_data,) = data_pages(2, catalog_rows)
    pages[2] = tdef_page(CATALOG, len(catalog_rows), True, maps_at << 8 | 0, maps_at << 8 | 1)
    pages[cat_data_at] = cat_data
    maps = [usage_map([cat_data_at]), usage_map([])]
    for i, (name, columns, rows, tdef, at, data) in enumerate(layout):
        row = 2 + 2 * i
        pages[tdef] = tdef_page(columns, len(rows), False, maps_at << 8 | row,
                                maps_at << 8 | (row + 1))
        for page, content in zip(at, data):
            pages[page] = content
        maps += [usage_map(at), usage_map([])]
    (pages[maps_at],) = data_pages(0, maps)
    everything = bytearray(PAGE)
    everything[0], everything[1] = 5, 1
    for page in range(maps_at + 1):
        everything[4 + page // 8] |= 1 << (page % 8)
    pages[1] = everything
    return b"".join(bytes(pages[i]) for i in range(maps_at + 1))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(build(json.load(sys.stdin)))
