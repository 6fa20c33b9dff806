#!/usr/bin/env python3
"""Writes the example data files and the output each example program must give.

The texts are kept here as Unicode and encoded into Shift-JIS, EUC-JP or
UTF-8; the expected outputs are computed here too, independently of mbawk.
Many of the words hold a Shift-JIS character whose second byte is the code of
'\\' (表 ソ 能 予 十 申) or '|' (ポ), which a byte-oriented AWK takes for an
escape or a field separator.

    python3 examples/make_data.py [DIR]     (default: the examples folder)
"""
import os
import sys

# Sales of a small chain: date, shop, product, quantity, amount in yen.
SALES = [
    ("2026-04-01", "新宿店", "表計算ソフト", 2, 19800),
    ("2026-04-01", "渋谷店", "ポット", 5, 14500),
    ("2026-04-02", "新宿店", "ソファー", 1, 49800),
    ("2026-04-02", "池袋店", "高性能ポンプ", 3, 26400),
    ("2026-04-03", "渋谷店", "予備電池", 12, 4680),
    ("2026-04-03", "池袋店", "十徳ナイフ", 4, 11960),
    ("2026-04-04", "新宿店", "スポーツ飲料", 24, 3360),
    ("2026-04-04", "渋谷店", "申込書", 50, 2500),
    ("2026-04-05", "池袋店", "表計算ソフト", 1, 9900),
]

# People with their reading: name, reading, town.
PEOPLE = [
    ("山田太郎", "やまだたろう", "東京"),
    ("佐藤花子", "さとうはなこ", "大阪"),
    ("能登一", "のといち", "金沢"),
    ("十河ソノ", "そごうその", "高松"),
    ("表ポール", "おもてぽーる", "横浜"),
]

# Addresses, parts separated by the full-width space U+3000.
ADDRESSES = [
    ("東京都", "新宿区", "西新宿二丁目"),
    ("大阪府", "大阪市", "北区梅田"),
    ("北海道", "札幌市", "中央区北一条西"),
    ("香川県", "高松市", "番町一丁目"),
]

# Stock records of fixed width in bytes: code (5), name (12), quantity (4).
STOCK = [
    ("A0001", "表計算ソフト", 12),
    ("A0002", "ポット", 7),
    ("B0101", "ソファー", 3),
    ("B0102", "予備電池", 140),
    ("C0200", "十徳ナイフ", 25),
]

FULL_WIDTH_SPACE = "\u3000"


def fixed(text, width, encoding):
    data = text.encode(encoding)
    if len(data) > width:
        raise ValueError(f"{text} does not fit in {width} bytes")
    return data + b" " * (width - len(data))


def files():
    """(name, bytes) of every data file and expected output."""
    out = {}
    sales = ["日付,店舗,商品,数量,金額"]
    sales += [f"{d},{s},{p},{q},{a}" for d, s, p, q, a in SALES]
    out["data/sales-sjis.csv"] = ("\r\n".join(sales) + "\r\n").encode("shift_jis")
    # sum_column.awk: the amount per shop (sorted by its bytes), then the total.
    per_shop = {}
    for _, shop, _, _, amount in SALES:
        per_shop[shop] = per_shop.get(shop, 0) + amount
    lines = [
        shop.encode("shift_jis") + b" " + str(per_shop[shop]).encode()
        for shop in sorted(per_shop, key=lambda s: s.encode("shift_jis"))
    ]
    lines.append(b"total " + str(sum(per_shop.values())).encode())
    out["expected/sum_column.out"] = b"\n".join(lines) + b"\n"

    # The same sales with '|' between the fields: ポ holds that byte.
    piped = [f"{s}|{p}|{q}" for _, s, p, q, _ in SALES]
    out["data/sales-sjis.txt"] = ("\n".join(piped) + "\n").encode("shift_jis")
    # quantity_of.awk -v item=表計算ソフト: the shops that sold one product,
    # their quantities and the sum.
    item = "表計算ソフト"
    sold = [(s, q) for _, s, p, q, _ in SALES if p == item]
    lines = [f"{s} {q}".encode("shift_jis") for s, q in sold]
    lines.append(f"{item} {sum(q for _, q in sold)}".encode("shift_jis"))
    out["expected/quantity_of.out"] = b"\n".join(lines) + b"\n"

    for encoding, suffix in (("euc_jp", "euc"), ("utf-8", "utf8")):
        text = "".join(f"{n} {r} {t}\n" for n, r, t in PEOPLE)
        out[f"data/people-{suffix}.txt"] = text.encode(encoding)
        # name_lengths.awk: each name with its length in characters and in bytes.
        text = "".join(f"{n} {len(n)} {len(n.encode(encoding))}\n" for n, _, _ in PEOPLE)
        out[f"expected/name_lengths-{suffix}.out"] = text.encode(encoding)
    # cut_chars.awk: the first two characters of the name, the name's length
    # in characters and the first three of the reading.
    text = "".join(f"{n[:2]} {len(n)} {r[:3]}\n" for n, r, _ in PEOPLE)
    out["expected/cut_chars.out"] = text.encode("euc_jp")

    text = "".join(FULL_WIDTH_SPACE.join(a) + "\n" for a in ADDRESSES)
    out["data/addresses-sjis.txt"] = text.encode("shift_jis")
    # full_width_fields.awk: the field count and the city of each address.
    text = "".join(f"{len(a)} {a[1]}\n" for a in ADDRESSES)
    out["expected/full_width_fields.out"] = text.encode("shift_jis")

    records = [
        fixed(c, 5, "shift_jis") + fixed(n, 12, "shift_jis") + str(q).rjust(4).encode()
        for c, n, q in STOCK
    ]
    out["data/stock-sjis.txt"] = b"\n".join(records) + b"\n"
    # fixed_width.awk: code, name without its padding, quantity; then the total.
    lines = [f"{c} {n} {q}".encode("shift_jis") for c, n, q in STOCK]
    lines.append(b"total " + str(sum(q for _, _, q in STOCK)).encode())
    out["expected/fixed_width.out"] = b"\n".join(lines) + b"\n"
    return out


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in sorted(files().items()):
        path = os.path.join(base, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
