#!/usr/bin/env python3
"""Writes a game-like ZIP: about 300 MB in 10,000 files, deflated. Half the bytes are
random (textures, sounds: they do not compress), half are text and class-like data."""
import os, random, sys, zipfile

out = sys.argv[1] if len(sys.argv) > 1 else "game.zip"
files = int(os.environ.get("BENCH_FILES", "10000"))
total = int(os.environ.get("BENCH_BYTES", str(300 * 1024 * 1024)))
rng = random.Random(7)
words = [b"block", b"stone", b"minecraft", b"texture", b"entity", b"render", b"public", b"void", b"class"]
# Archivers walk the tree, so an archive lists a folder's files together.
order = sorted(range(files), key=lambda i: (i % 97, i % 13, i))
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in order:
        size = max(1, int(rng.expovariate(files / total)))
        folder = f"versions/assets/{i % 97}/{i % 13}"
        if i % 2:
            data = rng.randbytes(size)
            name = f"{folder}/tex{i}.png"
        else:
            parts = []
            n = 0
            while n < size:
                w = rng.choice(words) + b" %d\n" % rng.randrange(100000)
                parts.append(w)
                n += len(w)
            data = b"".join(parts)[:size]
            name = f"{folder}/Class{i}.class"
        z.writestr(name, data)
