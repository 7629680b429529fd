#!/usr/bin/python3
"""Writes the seed corpus of image_fuzz: tiny files of every layout each decoder knows.

Each seed is one byte choosing the extension (its index in image_fuzz.cpp's table) followed by
the file. The library formats are written by Pillow and ImageMagick, our own formats (BMP, ICO,
TGA, PNM) byte by byte so that every header variant is covered. Run it by hand after changing
it; the seeds it writes are kept in the repository.

    image-ops/fuzz/make_image_seeds.py image-ops/fuzz/corpus/image
"""

import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

EXTENSIONS = ["png", "jpg", "gif", "webp", "tif", "bmp", "ico", "tga", "pnm", "pam"]
MAX_SEED = 1024


def picture(mode, size=(8, 6)):
    """A small picture with a gradient, so that every codec has something to encode."""
    w, h = size
    rgba = Image.new("RGBA", size)
    rgba.putdata([((x * 255) // w, (y * 255) // h, (x * y * 7) % 256, 255 if (x + y) % 3 else 0)
                  for y in range(h) for x in range(w)])
    if mode == "P":
        return rgba.convert("RGB").quantize(colors=6)
    if mode == "I;16":
        return rgba.convert("L").convert("I").point(lambda v: v * 257).convert("I;16")
    return rgba.convert(mode)


def exif_orientation(value):
    exif = Image.Exif()
    exif[0x0112] = value
    return exif.tobytes()


def pil(mode, fmt, size=(8, 6), **options):
    out = io.BytesIO()
    picture(mode, size).save(out, fmt, **options)
    return out.getvalue()


def magick(args, ext):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "seed." + ext)
        subprocess.run(["/usr/bin/convert", "-size", "8x6", "gradient:red-blue", *args, path], check=True,
                       stderr=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()


def animated(fmt, **options):
    out = io.BytesIO()
    frames = [picture("RGBA"), picture("RGBA").rotate(180)]
    frames[0].save(out, fmt, save_all=True, append_images=frames[1:], duration=100, loop=0,
                   **options)
    return out.getvalue()


# --- Our own formats, byte by byte ----------------------------------------------------------

def bmp_file(info, palette=b"", pixels=b""):
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def info_header(width, height, bits, compression=0, size=40, colors=0, masks=()):
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835,
                         2835, colors, 0)
    extra = b"".join(struct.pack("<I", m) for m in masks)
    return (header + extra).ljust(size, b"\0")


def rows(width, height, bits, fill):
    stride = (width * bits + 31) // 32 * 4
    return b"".join(bytes((fill + y * 7 + i) % 256 for i in range(stride)) for y in range(height))


def grey_palette(entries, size=4):
    return b"".join(bytes([i * 255 // max(entries - 1, 1)] * 3) + b"\0" * (size - 3)
                    for i in range(entries))


def bmp_seeds():
    w, h = 5, 3
    yield "bmp-1bit", bmp_file(info_header(w, h, 1, colors=2), grey_palette(2), rows(w, h, 1, 0x55))
    yield "bmp-2bit", bmp_file(info_header(w, h, 2), grey_palette(4), rows(w, h, 2, 0x1b))
    yield "bmp-4bit", bmp_file(info_header(w, h, 4, colors=16), grey_palette(16), rows(w, h, 4, 3))
    yield "bmp-8bit-top-down", bmp_file(info_header(w, -h, 8, colors=4), grey_palette(4),
                                        rows(w, h, 8, 1))
    yield "bmp-16bit", bmp_file(info_header(w, h, 16), b"", rows(w, h, 16, 9))
    yield "bmp-24bit", bmp_file(info_header(w, h, 24), b"", rows(w, h, 24, 17))
    yield "bmp-32bit", bmp_file(info_header(w, h, 32), b"", rows(w, h, 32, 33))
    yield "bmp-565-bitfields", bmp_file(info_header(w, h, 16, 3), struct.pack("<III", 0xf800, 0x7e0,
                                                                              0x1f), rows(w, h, 16, 5))
    yield "bmp-v5-alpha", bmp_file(info_header(w, h, 32, 3, size=124,
                                               masks=(0xff0000, 0xff00, 0xff, 0xff000000)),
                                   b"", rows(w, h, 32, 200))
    yield "bmp-alpha-bitfields", bmp_file(info_header(w, h, 32, 6), struct.pack(
        "<IIII", 0xff0000, 0xff00, 0xff, 0xff000000), rows(w, h, 32, 7))
    rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 1, 0, 2, 2, 1, 5, 0, 0, 0, 1])
    yield "bmp-rle8", bmp_file(info_header(w, h, 8, 1, colors=6), grey_palette(6), rle8)
    rle4 = bytes([5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 4, 0x67, 0, 1])
    yield "bmp-rle4", bmp_file(info_header(w, h, 4, 2, colors=8), grey_palette(8), rle4)
    core = struct.pack("<IHHHH", 12, w, h, 1, 4)
    yield "bmp-os2-core", bmp_file(core, grey_palette(16, 3), rows(w, h, 4, 2))
    os2 = info_header(w, h, 24, size=64)
    yield "bmp-os2-v2", bmp_file(os2, b"", rows(w, h, 24, 40))


def ico_dib(width, height, bits, pixels, palette=b"", mask=True, colors=0):
    info = info_header(width, height * 2, bits, colors=colors)
    and_mask = rows(width, height, 1, 0xf0) if mask else b""
    return info + palette + pixels + and_mask


def ico_file(entries):
    """entries: (width, height, bits, data)"""
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    table = b""
    body = b""
    for width, height, bits, data in entries:
        table += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits, len(data),
                             offset + len(body))
        body += data
    return head + table + body


def ico_seeds():
    w, h = 4, 4
    dib32 = ico_dib(w, h, 32, rows(w, h, 32, 90))
    dib8 = ico_dib(w, h, 8, bytes(i % 5 for i in range(16)), grey_palette(5), colors=5)
    dib4 = ico_dib(w, h, 4, rows(w, h, 4, 0x21), grey_palette(16))
    dib1 = ico_dib(w, h, 1, rows(w, h, 1, 0xa5), grey_palette(2))
    yield "ico-32bit", ico_file([(w, h, 32, dib32)])
    yield "ico-4bit-and-1bit", ico_file([(w, h, 4, dib4), (w, h, 1, dib1)])
    yield "ico-8bit", ico_file([(w, h, 8, dib8)])
    yield "ico-png", ico_file([(8, 6, 32, pil("RGBA", "PNG"))])
    cursor = bytearray(ico_file([(w, h, 32, dib32)]))
    cursor[2] = 2
    yield "ico-cursor", bytes(cursor)


def tga_file(image_type, width, height, pixel_bits, data, descriptor=0, cmap=b"", map_bits=0,
             map_length=0, map_first=0, ident=b""):
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 1 if map_length else 0, image_type, map_first,
                       map_length, map_bits, 0, 0, width, height, pixel_bits, descriptor)
    return head + ident + cmap + data


def tga_seeds():
    w, h = 4, 3
    n = w * h
    yield "tga-rgb24", tga_file(2, w, h, 24, bytes(range(n * 3)))
    yield "tga-rgba32-top-right", tga_file(2, w, h, 32, bytes((i * 5) % 256 for i in range(n * 4)),
                                           descriptor=0x38)
    yield "tga-rgb16-alpha", tga_file(2, w, h, 16, bytes((i * 3) % 256 for i in range(n * 2)),
                                      descriptor=0x01)
    yield "tga-rgb15", tga_file(2, w, h, 15, bytes((i * 11) % 256 for i in range(n * 2)))
    yield "tga-grey8", tga_file(3, w, h, 8, bytes(range(0, n * 20, 20)), ident=b"id")
    yield "tga-grey16", tga_file(3, w, h, 16, bytes(range(n * 2)), descriptor=0x28)
    cmap = bytes((i * 9) % 256 for i in range(4 * 3))
    yield "tga-mapped", tga_file(1, w, h, 8, bytes(i % 5 for i in range(n)), cmap=cmap, map_bits=24,
                                 map_length=4, map_first=1)
    cmap16 = bytes((i * 13) % 256 for i in range(3 * 2))
    yield "tga-mapped16", tga_file(1, w, h, 16, b"".join(struct.pack("<H", i % 3) for i in range(n)),
                                   cmap=cmap16, map_bits=16, map_length=3, descriptor=1)
    rle = bytes([0x83, 1, 2, 3, 0x02, 9, 9, 9, 8, 8, 8, 7, 7, 7, 0x84, 4, 5, 6, 0x80, 0, 0, 0])
    yield "tga-rle-rgb", tga_file(10, w, h, 24, rle)
    yield "tga-rle-grey", tga_file(11, w, h, 8, bytes([0x85, 10, 0x01, 20, 30, 0x84, 40]))
    yield "tga-rle-mapped", tga_file(9, w, h, 8, bytes([0x8b, 2]), cmap=cmap, map_bits=24,
                                     map_length=4)
    yield "tga-truecolour-with-map", tga_file(2, 2, 1, 24, bytes(6), cmap=bytes(4), map_bits=16,
                                              map_length=2)


def pnm_seeds():
    yield "pnm-p1", b"P1\n# bitmap\n4 3\n0 1 0 1\n1 0 1 0\n0011\n"
    yield "pnm-p2", b"P2\n3 2\n15\n0 5 10\n15 3 7\n"
    yield "pnm-p2-wide", b"P2 2 2 1000 0 999 1000 500\n"
    yield "pnm-p3", b"P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  9 9 9\n"
    yield "pnm-p4", b"P4\n9 2\n" + bytes([0xa5, 0x80, 0x5a, 0x00])
    yield "pnm-p5", b"P5\n4 2\n255\n" + bytes(range(0, 240, 30))
    yield "pnm-p5-16bit", b"P5\n2 2\n65535\n" + bytes(range(8))
    yield "pnm-p6", b"P6\n3 2\n100\n" + bytes(i % 101 for i in range(0, 18 * 5, 5))
    yield "pnm-p6-16bit", b"P6 1 2 4095\n" + bytes([0, 1, 2, 3, 4, 5, 15, 255, 0, 0, 1, 1])


def pam_seeds():
    def pam(fields, data):
        return b"P7\n" + b"".join(f.encode() + b"\n" for f in fields) + b"ENDHDR\n" + data
    yield "pam-rgba", pam(["WIDTH 2", "HEIGHT 2", "DEPTH 4", "MAXVAL 255", "TUPLTYPE RGB_ALPHA"],
                          bytes(range(16)))
    yield "pam-grey-alpha-16", pam(["# comment", "WIDTH 2", "HEIGHT 1", "DEPTH 2", "MAXVAL 65535",
                                    "TUPLTYPE GRAYSCALE_ALPHA"], bytes(range(8)))
    yield "pam-bw", pam(["WIDTH 3", "HEIGHT 1", "DEPTH 1", "MAXVAL 1", "TUPLTYPE BLACKANDWHITE"],
                        bytes([0, 1, 1]))
    yield "pam-rgb", pam(["WIDTH 1", "HEIGHT 2", "DEPTH 3", "MAXVAL 7", "TUPLTYPE RGB"],
                         bytes([1, 2, 3, 7, 6, 5]))


# --- Library formats ------------------------------------------------------------------------

def png_seeds():
    yield "png-rgb", pil("RGB", "PNG")
    yield "png-rgba", pil("RGBA", "PNG")
    yield "png-grey", pil("L", "PNG")
    yield "png-grey-1bit", pil("1", "PNG")
    yield "png-palette-trns", pil("P", "PNG", transparency=2)
    yield "png-grey16", pil("I;16", "PNG")
    yield "png-interlaced", pil("RGB", "PNG", interlace=1)
    yield "png-exif-orientation", pil("RGB", "PNG", exif=exif_orientation(6))
    yield "png-la", pil("LA", "PNG")
    yield "png-rgba16", magick(["-alpha", "set", "-depth", "16"], "png")
    yield "png-grey-trns", magick(["-colorspace", "gray", "-transparent", "red"], "png")
    yield "apng", animated("PNG")


def jpeg_seeds():
    yield "jpg-colour", pil("RGB", "JPEG", quality=50)
    yield "jpg-grey", pil("L", "JPEG", quality=50)
    yield "jpg-progressive", pil("RGB", "JPEG", quality=50, progressive=True)
    yield "jpg-cmyk", pil("CMYK", "JPEG", quality=50)
    yield "jpg-exif-orientation", pil("RGB", "JPEG", quality=50, exif=exif_orientation(8))
    yield "jpg-restart-420", magick(["-quality", "50", "-sampling-factor", "2x2",
                                     "-define", "jpeg:restart-interval=1"], "jpg")
    yield "jpg-arithmetic", magick(["-quality", "50", "-define", "jpeg:arithmetic-coding=true"],
                                   "jpg")


def gif_seeds():
    yield "gif-palette", magick(["-colors", "6"], "gif")
    yield "gif-transparent", magick(["-colors", "6", "-transparent", "red"], "gif")
    yield "gif-interlaced", magick(["-colors", "6", "-interlace", "gif"], "gif")
    yield "gif-animated", animated("GIF")
    yield "gif87", magick(["-colors", "4"], "gif").replace(b"GIF89a", b"GIF87a", 1)
    yield "gif-offset-frame", magick(["-colors", "4", "-page", "12x10+3+2"], "gif")


def webp_seeds():
    yield "webp-lossy", pil("RGB", "WEBP", quality=30)
    yield "webp-lossless", pil("RGB", "WEBP", lossless=True)
    yield "webp-alpha", pil("RGBA", "WEBP", quality=30)
    yield "webp-lossless-alpha", pil("RGBA", "WEBP", lossless=True)
    yield "webp-exif", pil("RGB", "WEBP", quality=30, exif=exif_orientation(6))
    yield "webp-animated", animated("WEBP", quality=30)


def tiff_file(width, height, samples, bits, photometric, sample_format, data, extra=None):
    """An uncompressed little-endian TIFF of one strip, for layouts no tool here writes."""
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, bits), (259, 3, 1, 1),
               (262, 3, 1, photometric), (273, 4, 1, 0), (277, 3, 1, samples),
               (278, 4, 1, height), (279, 4, 1, len(data)), (339, 3, 1, sample_format)]
    if extra is not None:
        entries.append((338, 3, 1, extra))
    entries.sort()
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = 8 + ifd_size
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        packed = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + packed
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + data


def tiff_seeds():
    yield "tif-rgb", pil("RGB", "TIFF")
    yield "tif-rgba-lzw", pil("RGBA", "TIFF", compression="tiff_lzw")
    yield "tif-grey-packbits", pil("L", "TIFF", compression="packbits")
    yield "tif-bilevel", pil("1", "TIFF")
    yield "tif-bilevel-g4", pil("1", "TIFF", compression="group4")
    yield "tif-palette", magick(["-colors", "4", "-type", "palette", "-depth", "4"], "tif")
    yield "tif-cmyk", pil("CMYK", "TIFF")
    yield "tif-grey16", pil("I;16", "TIFF")
    yield "tif-float-rgb", tiff_file(2, 2, 3, 32, 2, 3, struct.pack("<12f", *[i / 11 for i in range(12)]))
    yield "tif-float-rgba-premultiplied", tiff_file(
        1, 2, 4, 32, 2, 3, struct.pack("<8f", 0.25, 0.5, 0.1, 0.5, 1, 1, 1, 1), extra=1)
    yield "tif-grey-float", pil("F", "TIFF")
    yield "tif-tiled", magick(["-define", "tiff:tile-geometry=16x16", "-depth", "8", "-compress", "zip"], "tif")
    yield "tif-planar", magick(["-interlace", "plane", "-compress", "none"], "tif")
    yield "tif-grey4-miniswhite", magick(["-colorspace", "gray", "-depth", "4",
                                          "-define", "tiff:photometric=min-is-white"], "tif")
    yield "tif-ycbcr-jpeg", magick(["-compress", "jpeg", "-quality", "40"], "tif")
    yield "tif-deflate-predictor", magick(["-compress", "zip", "-define", "tiff:predictor=2"],
                                          "tif")
    yield "tif-exif-orientation", pil("RGB", "TIFF", exif=exif_orientation(5))
    yield "tif-big-endian", magick(["-define", "tiff:endian=msb", "-compress", "none"], "tif")


SEEDS = {
    "png": png_seeds, "jpg": jpeg_seeds, "gif": gif_seeds, "webp": webp_seeds, "tif": tiff_seeds,
    "bmp": bmp_seeds, "ico": ico_seeds, "tga": tga_seeds, "pnm": pnm_seeds, "pam": pam_seeds,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "image-ops/fuzz/corpus/image"
    os.makedirs(folder, exist_ok=True)
    for ext, make in SEEDS.items():
        for name, data in make():
            if len(data) > MAX_SEED:
                print(f"{name}: {len(data)} bytes, cut to {MAX_SEED}", file=sys.stderr)
                data = data[:MAX_SEED]
            with open(os.path.join(folder, name), "xb") as f:
                f.write(bytes([EXTENSIONS.index(ext)]) + data)


if __name__ == "__main__":
    main()
