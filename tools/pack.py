#!/usr/bin/env python3
"""Packs a raw kernel into a boot image."""

import argparse
import lzma
import os
import shutil
import sys
import tempfile
from pathlib import Path
from typing import NamedTuple

import binutils
import check_link
from binutils import BuildError

SOURCES = Path(__file__).resolve().parent.parent
BOARD_BUILD = Path(os.environ.get("ORVEX_BOARD_BUILD", SOURCES / "build/board")).resolve()
DEMO_KERNEL = BOARD_BUILD / "demo.bin"
LIBRARIES = ("startup", "decoder", "uefi", "common", "xz", "fdt")


class Image(NamedTuple):
    path: Path
    elf: Path
    link_map: Path
    symbols: dict


def compress(kernel, check=lzma.CHECK_CRC32, branch_filter=lzma.FILTER_ARM):
    # The decoder needs no memory for a dictionary, so it may as well span the kernel. ARM code repeats word by word.
    dictionary = min(max(len(kernel), 4096), 64 << 20)
    lzma2 = dict(id=lzma.FILTER_LZMA2, preset=9, dict_size=dictionary, lc=1, lp=2, pb=2)
    return lzma.compress(kernel, check=check, filters=[dict(id=branch_filter), lzma2])


def link(folder, stream, kernel_size, uart=None, extra_objects=()):
    """Links an image around an XZ stream, in a folder of the caller's."""
    (folder / "kernel.xz").write_bytes(stream)
    definitions = ['-DSTREAM_FILE="kernel.xz"', f"-DKERNEL_SIZE={kernel_size}"]
    if uart is not None:
        definitions.append(f"-DPL011_BASE={uart:#x}")
    sources = SOURCES / "image/payload.S", SOURCES / "startup/character_output.S"
    binutils.run("gcc", "-c", "-Werror", "-Wa,--fatal-warnings", "-I", SOURCES, *definitions, *sources, cwd=folder)

    path, elf, link_map = (folder / f"orvex.{kind}" for kind in ("img", "elf", "map"))
    binutils.run(
        "ld", "-T", BOARD_BUILD / "image.ld", "-o", elf, "-Map", link_map,
        "--gc-sections", "--emit-relocs", "--fix-v4bx", "--no-warn-rwx-segments", "--fatal-warnings",
        "payload.o", "character_output.o", *extra_objects,
        "--whole-archive", *(BOARD_BUILD / f"lib{name}.a" for name in LIBRARIES),
        cwd=folder,
    )
    check_link.check(elf)
    binutils.run("objcopy", "-O", "binary", elf, path)
    return Image(path, elf, link_map, binutils.symbols(elf))


def pack(folder, kernel, uart=None):
    return link(folder, compress(kernel), len(kernel), uart)


def read_kernel(path):
    kernel = path.read_bytes()
    if not kernel:
        raise BuildError(f"{path} is empty")
    return kernel


def check_destinations(kernel, destinations):
    taken = {kernel.resolve(): "the kernel itself"}
    for path in map(Path.resolve, destinations):
        if path in taken:
            raise BuildError(f"{path} is {taken[path]}")
        if path.exists() and not path.is_file():
            raise BuildError(f"{path} is not a regular file")
        if not path.parent.is_dir():
            raise BuildError(f"{path.parent} is not a folder")
        taken[path] = "named twice"


def publish(source, destination):
    """Replaces the destination in one step, or not at all."""
    destination = destination.resolve()
    with tempfile.TemporaryDirectory(dir=destination.parent) as beside:
        os.replace(shutil.copyfile(source, Path(beside) / "new"), destination)


def address(text):
    value = int(text, 0)
    if not 0 <= value < 1 << 32:
        raise ValueError(text)
    return value


def command(main):
    """Runs a tool, and turns the failures that a user can mend into a plain message."""
    try:
        main()
    except BuildError as error:
        sys.exit(f"error: {error}")
    except OSError as error:
        sys.exit(f"error: {error.filename}: {error.strerror}" if error.filename else f"error: {error}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kernel", type=Path)
    parser.add_argument("out", type=Path)
    parser.add_argument("--uart", type=address, help="address of a PL011 for the start-up's messages")
    parser.add_argument("--elf", type=Path, help="also keep the image's symbols here, for a debugger")
    options = parser.parse_args()

    kernel = read_kernel(options.kernel)
    check_destinations(options.kernel, filter(None, [options.out, options.elf]))
    with tempfile.TemporaryDirectory() as folder:
        image = pack(Path(folder), kernel, options.uart)
        if options.elf:
            publish(image.elf, options.elf)
        publish(image.path, options.out)

    print(f"kernel: {len(kernel)} bytes\nimage: {options.out.stat().st_size} bytes, in {options.out.absolute()}")
    capacity = image.symbols["uefi_kernel_capacity"]
    if len(kernel) > capacity:
        print(f"warning: under UEFI a kernel may have {capacity} bytes; this one needs a plain boot", file=sys.stderr)


if __name__ == "__main__":
    command(main)
