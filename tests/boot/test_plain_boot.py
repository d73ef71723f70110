"""Boots in which a plain boot loader jumps to the image's first byte."""

import itertools
import lzma

import machine
import pack
from harness import KERNEL, MODES, NO_MACHINE_NUMBER, BootTest, number
from machine import VIRT_RAM, VIRT_UART, Machine

PROCESSORS = "sa1110 ti925t arm926 arm946 arm1026 pxa270 arm1136-r2 arm1176 cortex-r5 cortex-a9 cortex-a15".split()
MACHINE_NUMBER = 0x8E0
MIB = 1 << 20


class PlainBoot(BootTest):
    def start(self, board, ram, image, address, boot_data=None):
        """The boot loader and the boot data lie high in RAM, out of everything's way."""
        r2 = ram + 400 * MIB
        return r2, Machine([
            *board, *machine.load(image.path, address), *(machine.load(boot_data, r2) if boot_data else []),
            *machine.jump(self.folder / "stub", ram + 500 * MIB, (0xBAD, MACHINE_NUMBER, r2), address),
        ])

    def tree_with_bank_at(self, base):
        return self.devicetree("bank.dtb", f'memory {{ device_type = "memory"; reg = <{base} {64 * MIB}>; }};')

    def test_every_processor_with_and_without_a_devicetree(self):
        image = pack.pack(self.folder, KERNEL)
        tree = self.tree_with_bank_at(15 * MIB)
        for cpu, (boot_data, base) in itertools.product(PROCESSORS, [(None, 0), (tree, 16 * MIB)]):
            with self.subTest(cpu=cpu, base=base):
                r2, board = self.start(["-M", "none", "-cpu", cpu, "-m", "512"], 0, image, 0x10000, boot_data)
                with board:
                    report = self.assert_handed_over(board, base + 0x8000, r1=MACHINE_NUMBER, r2=r2)
                self.assertEqual(number(report["cpsr"]) & 0xFF, 0xD3)
                self.assertEqual(report["instruction cache"], "on")

    def test_every_placement_in_supervisor_and_hypervisor_mode(self):
        image = pack.pack(self.folder, KERNEL)
        at = image.symbols
        destination = VIRT_RAM + 16 * MIB + 0x8000
        end = destination + len(KERNEL)
        last_in_the_way = end - at["fixup_pointers_and_clear_bss"] - 1
        placements = [
            ("far below", VIRT_RAM + 2 * MIB, False),
            ("just below", destination - 0x4000 - at["memory_end"], False),
            ("under the page table", destination - 0x8000, True),
            ("inside", destination + 0x10004, True),
            ("at the very end", last_in_the_way, True),
            ("just above", last_in_the_way + 32, False),
            ("outside the cached window", VIRT_RAM + 300 * MIB + 4, False),
        ]
        tree = self.tree_with_bank_at(destination - 0x8000)

        for (name, address, moves), (mode, feature) in itertools.product(placements, MODES):
            with self.subTest(name, mode=mode):
                address &= -32 if mode == "hypervisor" else -4  # for its vector tables
                r2, board = self.start(machine.virt(feature), VIRT_RAM, image, address, tree)
                with board:
                    report = self.assert_handed_over(board, destination, mode, r1=MACHINE_NUMBER, r2=r2)
                if mode == "hypervisor":
                    base = ((end + 0x900) & ~0xFF) - (at["startup_layout_reload"] & ~31) if moves else address
                    self.assertEqual(number(report["hvbar"]), base + at["hvc_handover_table"])

    def test_the_uefi_entry_with_the_mmu_off(self):
        image = pack.pack(self.folder, KERNEL)
        address, destination, tree = VIRT_RAM + 400 * MIB, VIRT_RAM + 2 * MIB + 0x8000, VIRT_RAM
        entry = address + image.symbols["startup_from_uefi"]
        launcher = machine.jump(self.folder / "stub", VIRT_RAM + 500 * MIB, (destination, tree, MIB), entry)
        for mode, feature in MODES:
            arguments = [*machine.virt(feature), *machine.load(image.path, address), *launcher]
            with self.subTest(mode), Machine(arguments) as board:
                self.assert_handed_over(board, destination, mode, r1=NO_MACHINE_NUMBER, r2=tree)

    def test_u_boot_recognises_the_header_and_boots_it(self):
        image = pack.pack(self.folder, KERNEL)
        for mode, feature in MODES:
            with self.subTest(mode):
                board = self.at_u_boot_prompt([*machine.virt(feature), *machine.load(image.path, 0x40400000)])
                board.type("setenv bootargs from u-boot; bootz 0x40400000 - $fdtcontroladdr\r")
                board.expect(f"[ 0x000000 - {image.path.stat().st_size:#08x} ]")
                report = self.assert_handed_over(board, VIRT_RAM + 0x8000, mode)
                self.assertEqual(report["/chosen/bootargs"], "from u-boot")

    def test_a_stream_without_a_check_is_accepted(self):
        image = pack.link(self.folder, pack.compress(KERNEL, check=lzma.CHECK_NONE), len(KERNEL))
        with Machine([*machine.virt(), "-kernel", image.path]) as board:
            self.assert_handed_over(board)

    def test_a_bad_stream_halts_with_its_message_and_writes_no_more_than_it_may(self):
        stream = pack.compress(KERNEL)
        corrupt = "XZ-compressed data is corrupt"
        unsupported = "Input was encoded with settings that are not supported by this XZ decoder"

        def flipped(offset):
            return stream[:offset] + bytes([stream[offset] ^ 1]) + stream[offset + 1 :]

        cases = [
            ("magic", flipped(0), len(KERNEL), "Input is not in the XZ format (wrong magic bytes)"),
            ("a stored byte, which only the CRC can notice", flipped(30_000), len(KERNEL), corrupt),
            ("a coded byte", flipped(len(stream) - 1000), len(KERNEL), corrupt),
            ("truncated", stream[:-5000], len(KERNEL), corrupt),
            ("overlong", stream, len(KERNEL) - 1, corrupt),
            ("CRC64", pack.compress(KERNEL, check=lzma.CHECK_CRC64), len(KERNEL), unsupported),
            ("x86 filter", pack.compress(KERNEL, branch_filter=lzma.FILTER_X86), len(KERNEL), unsupported),
        ]
        for name, damaged, size, message in cases:
            with self.subTest(name):
                image = pack.link(self.folder, damaged, size, VIRT_UART)
                _, board = self.start(machine.virt(), VIRT_RAM, image, VIRT_RAM + 16 * MIB)
                with board:
                    board.expect(" -- System halted")
                    self.assertEqual(board.console, f"Uncompressing Orvex...\n\n{message}\n\n -- System halted")
                    self.assertEqual(board.memory(VIRT_RAM + 0x8000 + size, 64), bytes(64))
