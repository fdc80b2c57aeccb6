"""Writes a web-root-like tree: directories of 100 files, PHP-ish text of 0.5 to 8 KiB, a
few files carrying texts that rules commonly flag, some duplicates (equal contents)."""
import os
import random
import sys

root, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(4242)
words = ("function", "echo", "return", "array", "$this->", "foreach", "isset", "include",
         "class", "public", "static", "=>", "if", "else", "while", "new", "null", "true")
flagged = ("eval($_POST['x']);", "base64_decode($_REQUEST['p'])", "system($_GET['c']);",
           "assert($_REQUEST['a']);", "gzinflate(base64_decode(", "preg_replace('/.*/e',")

def body(size):
    parts, n = ["<?php\n"], 6
    while n < size:
        w = rnd.choice(words)
        parts.append(w)
        parts.append(" " if rnd.random() < 0.85 else "\n")
        n += len(w) + 1
    return "".join(parts)

duplicates = [body(rnd.randint(512, 8192)) for _ in range(20)]
for i in range(count):
    d = os.path.join(root, "d%03d" % (i // 10000), "s%03d" % ((i // 100) % 100))
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    if i % 50 == 7:
        text = rnd.choice(duplicates)
    else:
        text = body(rnd.randint(512, 8192))
    if i % 200 == 3:
        text += rnd.choice(flagged) + "\n"
    with open(os.path.join(d, "f%06d.php" % i), "w") as f:
        f.write(text + "?>\n")
