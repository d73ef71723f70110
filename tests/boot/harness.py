"""What the tests on whole machines share."""

import functools
import random
import subprocess
import tempfile
import unittest
from pathlib import Path

import machine
import pack

# Incompressible bytes, repeats and real ARM code for the branch filter, in a size that is a multiple of nothing.
KERNEL = (
    pack.DEMO_KERNEL.read_bytes() + random.Random(1).randbytes(70_000) + bytes(300_000)
    + machine.U_BOOT.read_bytes()[:100_001]
)
MODES = [("supervisor", "virtualization=off"), ("hypervisor", "virtualization=on")]
NO_MACHINE_NUMBER = 0xFFFFFFFF


def number(text):
    return int(text.split()[0], 16)


class BootTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(self.enterContext(tempfile.TemporaryDirectory()))

    @functools.cached_property
    def image(self):
        return pack.pack(self.folder, KERNEL)

    def file(self, name, content):
        path = self.folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return path

    def tool(self, *command):
        done = subprocess.run(command, cwd=self.folder, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def devicetree(self, name, body):
        source = self.file("source.dts", f"/dts-v1/; / {{ {body} }};".encode())
        self.tool("dtc", "-q", "-o", self.file(name, b""), source)
        return self.folder / name

    def disk(self):
        """The folder `disk`, as a FAT volume."""
        drive = f"if=none,id=disk,format=raw,readonly=on,file=fat:{machine.escaped(self.folder / 'disk')}"
        return ["-drive", drive, "-device", "virtio-blk-device,drive=disk"]

    def edk2(self, options, *arguments):
        return machine.Machine(
            [*machine.virt(), *machine.edk2(), "-kernel", self.image.path, "-append", options, *arguments]
        )

    def at_u_boot_prompt(self, arguments):
        board = self.enterContext(machine.Machine([*arguments, "-bios", machine.U_BOOT]))
        board.expect("Hit any key")
        board.type("\r")
        board.expect("=> ")
        return board

    def assert_handed_over(self, board, address=None, mode="supervisor", **registers):
        """Checks all that every kernel may rely on, and returns the demo kernel's report."""
        report = board.report()
        expected = {"mode": mode, "MMU": "off", "data cache": "off", "r0": "0x00000000"}
        expected.update({name: f"{value:#010x}" for name, value in registers.items()})
        if address is not None:
            expected["address"] = f"{address:#010x}"
        self.assertEqual({name: report[name] for name in expected}, expected)
        self.assertEqual(number(report["address"]) % 0x200000, 0x8000)
        self.assertTrue(board.memory(number(report["address"]), len(KERNEL)) == KERNEL, "the kernel is damaged")
        return report


def config_table(report, guid):
    """The address of a table that the kernel found, or None."""
    found = report.get(f"table {guid}")
    return found and number(found)
