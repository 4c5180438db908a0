#!/usr/bin/python3
"""Reads a korvo-ledger export (CSV or Excel) as a spreadsheet user would get
its cells, and prints the rows as a JSON list of objects, every value a text.

A CSV cell guarded against a spreadsheet ('=1+2 or ="00012345") is read as
the spreadsheet shows it: the text inside the guard."""
import csv
import json
import sys


def unguard(cell):
    if cell.startswith('="') and cell.endswith('"'):
        return cell[2:-1].replace('""', '"')
    if cell[:1] == "'" and cell[1:2] in ("=", "+", "-", "@", "\t", "\r"):
        return cell[1:]
    return cell


def read_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return [{k: unguard(v) for k, v in row.items()} for row in csv.DictReader(f)]


def read_xlsx(path):
    import openpyxl
    sheet = openpyxl.load_workbook(path).active
    lines = list(sheet.iter_rows(values_only=True))
    header = list(lines[0])
    rows = []
    for line in lines[1:]:
        row = {}
        for key, value in zip(header, line):
            if isinstance(value, float) and value.is_integer():
                value = int(value)
            row[key] = "" if value is None else str(value)
        rows.append(row)
    return rows


def main():
    path = sys.argv[1]
    rows = read_xlsx(path) if path.endswith(".xlsx") else read_csv(path)
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
