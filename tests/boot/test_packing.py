"""The image file, the tool that writes it, and the checks that it makes."""

import lzma
import os
import struct
import subprocess

import binutils
import pack
from harness import KERNEL, BootTest

PACK = pack.SOURCES / "tools/pack.py"


class Packing(BootTest):
    def run_tool(self, *command):
        inherited = {name: value for name, value in os.environ.items() if not name.startswith(("MAKE", "MFLAGS"))}
        return subprocess.run(command, cwd=self.folder, env=inherited, capture_output=True, text=True, timeout=250)

    def test_the_file_is_what_both_kinds_of_loader_expect(self):
        image = pack.pack(self.folder, KERNEL)
        file, at = image.path.read_bytes(), image.symbols
        data = len(file) - 0x200
        text_size, data_size = data - 0x1000, 0x11800
        extension = at["extension_table"]

        expected = struct.pack("<16I", *[0xE2255A4D] * 2, *[0xE1A00000] * 6, 0xEA0003F6,
                               0x016F2818, 0, len(file), 0x04030201, 0x45454545, extension, 0x40)
        expected += struct.pack("<4s2H12x2H", b"PE", 0x1C2, 2, 0x90, 0x306)
        expected += struct.pack("<H2B9I", 0x10B, 2, 0x14, text_size, data_size, 0, at["uefi_boot_main"], 0x1000, data,
                                0, 0x1000, 0x200)
        expected += struct.pack("<4xH10x3I2H20xI48x", 1, data + data_size, 0x1000, 0, 10, 0, 6)
        expected += struct.pack("<8s4I12xI", b".text", text_size, 0x1000, text_size, 0x1000, 0x60000020)
        expected += struct.pack("<8s4I12xI", b".data", data_size, data, 0x200, data, 0xC0000040)
        expected += struct.pack("<2I", 0xE320F000, 0xE320F000)
        self.assertEqual(file[:0x1000].hex(" ", 4), expected.ljust(0x1000, b"\0").hex(" ", 4))
        self.assertGreaterEqual(data + data_size, at["stack_top"] + 0x10000)

        length, tag, size_word, *rest = struct.unpack_from("<I4s5I", file, extension)
        self.assertEqual((length, tag, rest), (6, b"QMRT", [0x38F50, 0x8000, 0x10000, 0]))
        self.assertEqual(file[size_word:data].rstrip(b"\0"), struct.pack("<I", len(KERNEL)).rstrip(b"\0"))

        stream = file[at["xz_payload"] : size_word]
        self.assertTrue(lzma.decompress(stream) == KERNEL)
        self.assertEqual(stream[6:8] + stream[13:18], bytes([0, lzma.CHECK_CRC32, 1, 0x07, 0, 0x21, 1]))

        targets = "xz_payload xz_payload_end heap_start heap_bound heap_next heap_live_blocks"
        targets += " xz_crc32_table halt_with_message"
        words = struct.iter_unpack("<I", file[data : at["pointer_words_end"]])
        self.assertCountEqual([word for (word,) in words], [at[name] for name in targets.split()])

    def test_another_build_folder_gives_the_same_bytes(self):
        kernel = self.file("my kernel's file", KERNEL)
        self.assertEqual(self.run_tool(PACK, kernel.name, "first.img").returncode, 0)

        build = self.folder / "elsewhere"
        done = self.run_tool("make", "-C", pack.SOURCES, "image", f"BUILD={build}", f"KERNEL={kernel}",
                             f"OUT={self.folder}/second.img", f"CMAKE_OPTIONS={os.environ['ORVEX_LIBRARY_OPTIONS']}")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        second = (self.folder / "second.img").read_bytes()
        self.assertTrue((self.folder / "first.img").read_bytes() == second)
        summary = f"kernel: {len(KERNEL)} bytes\nimage: {len(second)} bytes, in {self.folder}/second.img\n"
        self.assertIn(summary, done.stdout)

    def test_a_failure_takes_one_line_and_leaves_the_earlier_image(self):
        out = self.file("out.img", b"earlier")
        make = "make", "--no-print-directory", "-C", pack.SOURCES, "image", f"OUT={out}"
        for *command, complaint in [
            (*make, "KERNEL=file"),
            (*make, f"KERNEL={self.folder}/missing", "missing or empty"),
            (*make, f"KERNEL={self.file('empty', b'')}", "missing or empty"),
            (PACK, "missing", out, "missing: No such file"),
            (PACK, "empty", out, "empty is empty"),
            (PACK, out, out, "is the kernel itself"),
            (PACK, out, "other.img", "--elf", out, "is the kernel itself"),
            (PACK, pack.DEMO_KERNEL, "nowhere/out.img", "--elf", out, "is not a folder"),
        ]:
            with self.subTest(complaint):
                done = self.run_tool(*command)
                self.assertNotEqual(done.returncode, 0)
                self.assertRegex(done.stdout + done.stderr, rf"\A.*{complaint}.*\n\Z")
                self.assertEqual(out.read_bytes(), b"earlier")

    def test_a_kernel_too_large_for_uefi_is_packed_with_a_warning(self):
        for size, warns in [(0x2000000 - 0x5000, False), (0x2000000 - 0x5000 + 1, True)]:
            done = self.run_tool(PACK, self.file("kernel", bytes(size)), "out.img")
            self.assertEqual((done.returncode, "warning" in done.stderr), (0, warns))

    def test_the_link_refuses_code_that_would_hang_a_board(self):
        for section, code, complaint in [
            (".text.kept", ".word memcpy", "absolute address of memcpy"),
            (".data.kept", ".word memcpy", "absolute address of memcpy"),
            (".text.kept", ".word memcpy(GOT)", "memcpy is reached through a pointer word"),
            (".text.kept", ".word heap_next - .", "heap_next lies in BSS"),
            (".text.kept", "bl heap_alloc", "heap_alloc is part of the decoder"),
            (".text.kept", "clz r0, r0", "no instruction 'clz'"),
            (".text.kept", "bx lr", "no instruction 'bx'"),
            (".text.kept", "b startup_entry", "is left behind by the move"),
            (".text.kept", "b move_image_above_kernel", "may be overwritten by the kernel"),
            (".text.kept", ".word startup_entry - .", "is left behind by the move"),
            (".startup.caches_on", "sub r0, pc, #0x400", "may be overwritten by the kernel"),
            (".text.kept", ".word pointer_words - .", "may not be fixed yet"),
            (".startup.caches_on", ".space 0x200", "the moved copy could land on the clean routines"),
            (".rodata.kept", ".space 0x8000", "outgrown their budget"),
            (".data.kept", ".space 0x200", "only part of the initialised data"),
        ]:
            with self.subTest(complaint):
                source = self.file("intruder.s", f'.section {section},"axR"\n{code}\n'.encode())
                binutils.run("as", "-march=armv5te", "-o", self.folder / "intruder.o", source)
                with self.assertRaisesRegex(binutils.BuildError, complaint):
                    pack.link(self.folder, b"", 0, extra_objects=["intruder.o"])
