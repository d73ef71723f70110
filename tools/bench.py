#!/usr/bin/env python3
"""Counts the instructions from the image's first byte to the kernel's, and shows where the image's bytes go."""

import collections
import re
import sys
import tempfile
from pathlib import Path

import machine
import pack

TARGET = 106  # instructions per decoded byte
INSTRUCTIONS_PER_TICK = 16  # one instruction a nanosecond, and a timer of 62.5 MHz
LARGE_SIZE = 16 << 20

COMPONENTS = {
    "startup": "start-up",
    "decoder": "decoder glue",
    "xz": "XZ Embedded",
    "uefi": "UEFI loader",
    "fdt": "libfdt",
    "common": "common",
}


def count_instructions(folder, name, kernel):
    """The image is loaded in the kernel's way, so the figure includes the move."""
    image = pack.pack(folder, kernel)
    arguments = [*machine.virt(), "-icount", "shift=0,sleep=off", "-kernel", image.path]
    with machine.Machine(arguments, time_limit=600) as board:
        report = board.report()
        if board.memory(int(report["address"], 16), len(kernel)) != kernel:
            sys.exit("the kernel was not decoded correctly")

    count = int(report["timer ticks"]) * INSTRUCTIONS_PER_TICK
    print(f"{name:<22}{len(kernel):>12,}{image.path.stat().st_size:>12,}{count:>16,}{count / len(kernel):>10.1f}")
    return image, count / len(kernel)


def lookalikes(data):
    """Copies of the data that compress nearly as well, but share no strings: each has its byte values shifted."""
    for shift in range(round(LARGE_SIZE / len(data))):
        yield data.translate(bytes((value + shift) % 256 for value in range(256)))


def show_sizes(image):
    at = image.symbols
    sizes = collections.Counter()
    placed = image.link_map.read_text().partition("Linker script and memory map")[2].partition("\n.payload")[0]
    for address, size, library in re.findall(r" (0x\w+) +(0x\w+) .*/lib(\w+)\.a\(", placed):
        if int(address, 16) >= at["text_start"]:
            sizes[COMPONENTS[library]] += int(size, 16)

    total = at["xz_payload"] - at["text_start"]
    print(f"\n{'code and read-only data':<24}{'bytes':>10}")
    for name, size in [*sizes.most_common(), ("padding and the rest", total - sizes.total())]:
        print(f"{name:<24}{size:>10,}")
    print(f"{'total':<24}{total:>10,}  = {total / 1024:.1f} KiB of {at['code_budget'] // 1024}")


def main():
    demo, bulk = pack.DEMO_KERNEL.read_bytes(), machine.U_BOOT.read_bytes()
    demo += bytes(-len(demo) % 4)
    with tempfile.TemporaryDirectory() as name:
        print(f"{'payload':<22}{'kernel':>12}{'image':>12}{'instructions':>16}{'per byte':>10}")
        _, per_byte = count_instructions(Path(name), "demo + u-boot.bin", demo + bulk)
        image, _ = count_instructions(Path(name), "demo + 16 MiB", demo + b"".join(lookalikes(bulk)))
        show_sizes(image)
    if per_byte > TARGET:
        sys.exit(f"decoding takes more than {TARGET} instructions a byte")


if __name__ == "__main__":
    pack.command(main)
