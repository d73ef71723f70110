#!/usr/bin/env python3
"""Packs a kernel and boots it in QEMU, until the demo kernel has made its report or the time is up."""

import argparse
import sys
import tempfile
from pathlib import Path

import machine
import pack


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kernel", type=Path, default=pack.DEMO_KERNEL)
    parser.add_argument("--boot", choices=["plain", "uefi"], default="plain")
    parser.add_argument("--cmdline")
    parser.add_argument("--initrd", type=Path)
    parser.add_argument("--seconds", type=int, default=30)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        image = pack.pack(Path(folder), pack.read_kernel(options.kernel), machine.VIRT_UART)

        # Without firmware QEMU is the boot loader itself. With it, the firmware gets these three from QEMU.
        arguments = [*machine.virt(), "-kernel", image.path]
        if options.cmdline:
            arguments += ["-append", options.cmdline]
        if options.initrd:
            arguments += ["-initrd", options.initrd.resolve(strict=True)]
        if options.boot == "uefi":
            arguments += machine.edk2()

        with machine.Machine(arguments, options.seconds, echo=True) as board:
            try:
                board.expect(machine.END_OF_REPORT)
            except machine.MachineError as stop:
                # Another kernel makes no report. All that we can know is whether it was entered.
                print(f"\nStopped: {stop.args[0]}.")
                if options.kernel == pack.DEMO_KERNEL or "done, booting the kernel." not in board.console:
                    sys.exit(1)


if __name__ == "__main__":
    pack.command(main)
