"""The cross toolchain, and what its tools say about a linked image."""

import re
import subprocess
from typing import NamedTuple


class BuildError(Exception):
    """A failure whose text is all that the user needs."""


class Relocation(NamedTuple):
    place: int
    kind: str
    target: int
    name: str


def run(tool, *arguments, cwd=None):
    done = subprocess.run([f"arm-none-eabi-{tool}", *arguments], cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise BuildError(done.stderr.strip())
    return done.stdout


def symbols(elf):
    rows = re.findall(r"^(\w{8}) . (\S+)$", run("nm", elf), re.M)
    return {name: int(address, 16) for address, name in rows}


def relocations(elf):
    """Those of the sections that are loaded. The link must have kept them."""
    for section in run("readelf", "--relocs", "--wide", elf).split("Relocation section ")[1:]:
        if not section.startswith("'.rel.debug"):
            for place, kind, target, name in re.findall(r"^(\w{8}) +\w{8} (R_\w+) +(\w{8}) +(\S+)", section, re.M):
                yield Relocation(int(place, 16), kind, int(target, 16), name)


def instructions(elf):
    """Address, mnemonic and operands of everything in .text."""
    listing = run("objdump", "--disassemble", "--section=.text", "--architecture=armv7", "--no-show-raw-insn", elf)
    for address, mnemonic, operands in re.findall(r"^ *(\w+):\t(\S*)(.*)$", listing, re.M):
        yield int(address, 16), mnemonic, operands
