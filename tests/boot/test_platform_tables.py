"""The tables that describe a screen, a random seed and a TPM, as a kernel finds them on EDK2."""

import re
import socket
import struct

import machine
from harness import BootTest, config_table

FRAMEBUFFER = "e03fc20a-85dc-406e-b90e-4ab502371d95"
RANDOM_SEED = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
TPM_LOG = "b7799cb0-eca2-4943-9667-1fae07b747fa"
TICKS_PER_SECOND = 62_500_000


def quarters(width, height):
    red, green, blue, white = b"\xff\0\0", b"\0\xff\0", b"\0\0\xff", b"\xff\xff\xff"
    upper, lower = (left * (width // 2) + right * (width // 2) for left, right in [(red, green), (blue, white)])
    return f"P6\n{width} {height}\n255\n".encode() + upper * (height // 2) + lower * (height // 2)


def events_of(log):
    """The data of each event after the header. Raises unless the last one ends where the log does."""
    (header_size,), (algorithms,) = struct.unpack_from("<I", log, 28), struct.unpack_from("<I", log, 56)
    digest_sizes = dict(struct.iter_unpack("<HH", log[60 : 60 + 4 * algorithms]))
    position = 32 + header_size
    while position != len(log):
        position += 12
        for _ in range(algorithms):
            position += 2 + digest_sizes[struct.unpack_from("<H", log, position)[0]]
        (size,) = struct.unpack_from("<I", log, position)
        yield log[position + 4 : position + 4 + size]
        position += 4 + size


class PlatformTables(BootTest):
    def test_a_kernel_can_draw_in_the_mode_that_was_asked_for(self):
        for request, (width, height) in [("640x480", (640, 480)), ("auto", (1024, 768))]:
            with self.subTest(request), self.edk2(f"video=efifb:{request}", "-device", "ramfb") as board:
                table = board.memory(config_table(self.assert_handed_over(board), FRAMEBUFFER), 64)
                self.assertEqual(struct.unpack_from("<HH", table, 18), (width, height))
                self.assertTrue(board.screen() == quarters(width, height), "the screen shows something else")

    def test_the_modes_are_listed_and_a_key_ends_the_wait(self):
        # The board's clock counts instructions, so however slow the host, only the wait could bring it to ten seconds.
        with self.edk2("video=efifb:list", "-device", "ramfb", "-icount", "shift=0") as board:
            board.expect("Press any key to continue")
            board.type("k")
            self.assertLess(int(self.assert_handed_over(board)["timer ticks"]), 10 * TICKS_PER_SECOND)
        self.assertNotIn("ERROR", board.console)
        modes = re.findall(r"Mode +\d (.).: Resolution (\w+)-bgr", board.console)
        self.assertEqual(modes, [(" ", "640x480"), ("*", "800x600"), (" ", "1024x768")])

    def test_the_seed_is_new_with_each_boot_and_never_shown(self):
        seeds = set()
        for _ in range(2):
            with self.edk2("efi=debug", "-device", "virtio-rng-pci") as board:
                report = self.assert_handed_over(board)
                size, seed = struct.unpack("<I32s", board.memory(config_table(report, RANDOM_SEED), 36))
            self.assertEqual(size, 32)
            for piece in seed[:4], seed[3::-1]:
                self.assertNotIn(piece.hex(), board.console.lower())
            seeds.add(seed)
        self.assertEqual(len(seeds), 2)

    def test_the_tpm_log_is_copied_to_the_end_of_its_last_event(self):
        # The socket listens before either program starts, so neither has to wait for the other.
        path = self.folder / "tpm"
        control = self.enterContext(socket.socket(socket.AF_UNIX))
        control.bind(str(path))
        control.listen()
        swtpm = ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={self.folder}"]
        swtpm += ["--ctrl", f"type=unixio,fd={control.fileno()}"]
        self.enterContext(machine.process(swtpm, 150, pass_fds=[control.fileno()]))

        tpm = ["-chardev", f"socket,id=swtpm,path={machine.escaped(path)}", "-tpmdev", "emulator,id=tpm,chardev=swtpm"]
        with self.edk2("", *tpm, "-device", "tpm-tis-device,tpmdev=tpm") as board:
            table = config_table(self.assert_handed_over(board), TPM_LOG)
            size, _, version = struct.unpack("<IIB", board.memory(table, 9))
            log, padding = struct.unpack(f"{size}s3s", board.memory(table + 9, size + 3))

        self.assertEqual((version, log[32:48], padding), (2, b"Spec ID Event03\0", bytes(3)))

        # The firmware announces the boot option, and then closes PCRs 0 to 6 with a separator each.
        self.assertEqual(list(events_of(log))[-8:], [b"Calling EFI Application from Boot Option"] + [bytes(4)] * 7)
