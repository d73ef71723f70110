"""An emulated machine, and the ways to start an image on it."""

import contextlib
import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

EDK2_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
EDK2_VARIABLES = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
U_BOOT = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")

VIRT_RAM = 0x40000000
VIRT_UART = 0x09000000
END_OF_REPORT = "End of report\n"


class MachineError(Exception):
    """The machine stopped, or ran out of time."""


def virt(*features):
    return ["-M", ",".join(["virt", "highmem=off", "acpi=off", *features]), "-cpu", "cortex-a15", "-m", "512"]


def escaped(path):
    return str(path).replace(",", ",,")


def load(path, address):
    return ["-device", f"loader,file={escaped(path)},addr={address:#x},force-raw=on"]


def jump(stub, address, registers, target):
    """The least of boot loaders, written to the file `stub` and run at `address`: sets r0 to r2 and jumps."""
    load_from_16_bytes_on = 0xE59F0008
    code = [load_from_16_bytes_on | register << 12 for register in (0, 1, 2, 15)]
    stub.write_bytes(struct.pack("<8I", *code, *registers, target))
    return [*load(stub, address), "-device", f"loader,addr={address:#x},cpu-num=0"]


def edk2():
    """Its variables start out empty, and changes to them last only for the run."""
    return [
        "-drive", f"if=pflash,format=raw,readonly=on,file={EDK2_CODE}",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={EDK2_VARIABLES}",
    ]


@contextlib.contextmanager
def process(command, time_limit, **pipes):
    """Ends with the block. Should we be killed first, it still ends at its time limit."""
    with subprocess.Popen(["timeout", "--kill-after=5", str(time_limit), *command], **pipes) as child:
        try:
            yield child
        finally:
            child.terminate()


class Machine(contextlib.ExitStack):
    """QEMU, for as long as a `with` block lasts. Its serial port and semihosting make one console."""

    def __init__(self, arguments, time_limit=120, echo=False):
        super().__init__()
        self.console = ""
        self._received = b""
        self._seen = 0
        self._echo = echo
        self._deadline = time.monotonic() + time_limit
        self._folder = Path(self.enter_context(tempfile.TemporaryDirectory()))
        self._monitor, theirs = socket.socketpair()
        self.enter_context(self._monitor).settimeout(time_limit)
        self._replies = None
        with theirs:
            command = [
                "qemu-system-arm", "-nodefaults", "-display", "none", "-no-reboot",
                "-chardev", "stdio,id=console,mux=on,signal=off", "-serial", "chardev:console",
                "-semihosting-config", "enable=on,chardev=console",
                "-chardev", f"socket,id=monitor,fd={theirs.fileno()}", "-mon", "monitor,mode=control",
                *arguments,
            ]
            pipes = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0)
            self._qemu = self.enter_context(process(command, time_limit + 5, pass_fds=[theirs.fileno()], **pipes))

    def expect(self, text):
        """Waits for the text to appear, after whatever was last waited for."""
        while (found := self.console.find(text, self._seen)) < 0:
            left = self._deadline - time.monotonic()
            if left <= 0 or not select.select([self._qemu.stdout], [], [], left)[0]:
                raise MachineError("the time limit was reached", text, self.console[-3000:])
            more = os.read(self._qemu.stdout.fileno(), 65536)
            if not more:
                raise MachineError("QEMU has ended", text, self.console[-3000:])
            self._receive(more)
        self._seen = found + len(text)

    def _receive(self, more):
        # Firmware clears the screen and moves the cursor. The last control sequence may still be incomplete.
        self._received += more
        plain = re.sub(rb"\r|\x1b(\[[\d;=?]*[A-Za-z]|[78]|\[?[\d;=?]*\Z)", b"", self._received)
        shown, self.console = len(self.console), plain.decode(errors="ignore")
        if self._echo:
            sys.stdout.write(self.console[shown:])
            sys.stdout.flush()

    def type(self, keys):
        self._qemu.stdin.write(keys.encode())

    def report(self):
        """What the demo kernel says it was handed."""
        self.expect("Orvex demo kernel\n")
        start = self._seen
        self.expect(END_OF_REPORT)
        return dict(re.findall(r"^(.*?): (.*)$", self.console[start:], re.M))

    def memory(self, address, size):
        return self._dump("pmemsave", val=address, size=size)

    def screen(self):
        """As a PPM file."""
        return self._dump("screendump")

    def _dump(self, command, **arguments):
        if self._replies is None:
            self._replies = self.enter_context(self._monitor.makefile())
            self._ask("qmp_capabilities")
        self._ask(command, filename=str(self._folder / "dump"), **arguments)
        return (self._folder / "dump").read_bytes()

    def _ask(self, command, **arguments):
        self._monitor.sendall(json.dumps(dict(execute=command, arguments=arguments)).encode())
        reply = next(reply for reply in map(json.loads, self._replies) if "return" in reply or "error" in reply)
        if "error" in reply:
            raise MachineError(reply["error"]["desc"])
