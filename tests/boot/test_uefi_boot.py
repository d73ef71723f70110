"""Boots in which UEFI firmware runs the image as an application."""

import collections
import random
import struct
import uuid
import zlib

import machine
from harness import MODES, NO_MACHINE_NUMBER, BootTest, config_table, number
from machine import Machine

PROCESSOR_MODE = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
MEMORY_RESERVATION = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
FIRMWARE_DEVICETREE = "b1b621d5-f19c-41a5-830b-d9152c69aae0"
GLOBAL_VARIABLES = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
SIGNATURE_DATABASES = "d719b2cb-3d3a-4596-a3bc-dad00e67656f"

LOADER_DATA = 2
Region = collections.namedtuple("Region", "type physical virtual size is_runtime")


def chosen(report, name):
    return number(report[f"/chosen/orvex,{name}"])


def memory_map(board, report):
    raw = board.memory(chosen(report, "uefi-mmap-start"), chosen(report, "uefi-mmap-size"))
    step = chosen(report, "uefi-mmap-desc-size")
    fields = (struct.unpack_from("<I4x4Q", raw, offset) for offset in range(0, len(raw), step))
    return [Region(kind, *addresses, pages << 12, flags >> 63) for kind, *addresses, pages, flags in fields]


def stored_variable(name, vendor, signed_list):
    """A record for the UEFI shell's `dmpstore -l`, which passes it to SetVariable."""
    stored_and_authenticated = 0x27
    name = (name + "\0").encode("utf-16-le")
    record = struct.pack("<II", len(name), len(signed_list)) + name + uuid.UUID(vendor).bytes_le
    record += struct.pack("<I", stored_and_authenticated) + signed_list
    return record + struct.pack("<I", zlib.crc32(record))


class UefiBoot(BootTest):
    def edk2_shell(self, *commands):
        board = self.enterContext(Machine([*machine.virt(), *machine.edk2(), *self.disk()]))
        board.expect("any other key to continue")
        board.type("\r")
        for command in commands:
            board.expect("Shell> ")
            board.type(command + "\r")
        return board

    def assert_uefi_hand_over(self, board, mode="supervisor"):
        report = self.assert_handed_over(board, mode=mode, r1=NO_MACHINE_NUMBER)
        regions = memory_map(board, report)
        self.assertEqual(chosen(report, "uefi-mmap-desc-ver"), 1)
        self.assertEqual(board.memory(chosen(report, "uefi-system-table"), 8), b"IBI SYST")
        self.assertEqual(board.memory(config_table(report, MEMORY_RESERVATION), 16), bytes(16))
        self.assert_owned(regions, number(report["address"]) - 0x5000, 32 << 20)
        self.assert_owned(regions, number(report["r2"]), 2 << 20)
        self.assert_owned(regions, chosen(report, "uefi-mmap-start"), chosen(report, "uefi-mmap-size"))

        entry_cpsr, _, exit_cpsr, _ = struct.unpack("<4I", board.memory(config_table(report, PROCESSOR_MODE), 16))
        self.assertEqual([entry_cpsr & 0x1F, exit_cpsr & 0x1F], [0x1A if mode == "hypervisor" else 0x13] * 2)
        return report, regions

    def assert_owned(self, regions, start, size):
        owners = [r.type for r in regions if r.physical <= start and start + size <= r.physical + r.size]
        self.assertEqual(owners, [LOADER_DATA], f"{size:#x} bytes at {start:#x}")

    def assert_runtime_service_answers(self, report, regions):
        self.assertEqual(report["runtime answer"], 'status 0x0, PlatformLang "en"')
        service = number(report["runtime service"])
        self.assertTrue(any(r.is_runtime and r.virtual <= service < r.virtual + r.size for r in regions))

    def test_edk2_with_a_devicetree_an_initrd_and_a_virtual_map(self):
        initrd = random.Random(2).randbytes(1_000_003)
        with self.edk2('one two="3 4"', "-initrd", self.file("initrd", initrd)) as board:
            report, regions = self.assert_uefi_hand_over(board)
            start, end = chosen(report, "initrd-start"), chosen(report, "initrd-end")
            self.assertTrue(board.memory(start, end - start) == initrd, "the initrd is damaged")

        self.assert_owned(regions, start, len(initrd))
        self.assertRegex(report["/chosen/bootargs"], '^one two="3 4"( initrd=initrd)?$')  # The firmware adds that.
        self.assertIn("/chosen/stdout-path", report)
        self.assertIn("Entering in SVC mode with MMU enabled\nEFI stub: Booting Orvex Kernel...\n", board.console)
        self.assertNotIn("ERROR", board.console)
        self.assertEqual(sum(r.size for r in regions if r.physical >= machine.VIRT_RAM), 512 << 20)
        self.assertEqual(min(r.virtual for r in regions if r.is_runtime) >> 16, 0x2000)
        self.assert_runtime_service_answers(report, regions)

    def test_edk2_with_no_devices_and_no_virtual_map(self):
        with self.edk2("efi=novamap") as board:
            report, regions = self.assert_uefi_hand_over(board)

        self.assertNotIn("ERROR", board.console)
        self.assertNotIn("/chosen/orvex,initrd-start", report)
        self.assertNotRegex(board.console, "framebuffer|random seed|TPM event log")
        self.assertEqual([r for r in regions if r.is_runtime and r.virtual != r.physical], [])
        self.assert_runtime_service_answers(report, regions)

    def test_edk2_with_a_damaged_devicetree_of_its_own(self):
        # This firmware always has a tree, and always in the same place.
        self.file("disk/orvex.efi", self.image.path.read_bytes())
        tree = config_table(self.edk2_shell("fs0:orvex.efi").report(), FIRMWARE_DEVICETREE)
        board = self.edk2_shell(f"mm {tree:x} 0 -n", "fs0:orvex.efi")
        report, _ = self.assert_uefi_hand_over(board)
        self.assertIn("UEFI supplied FDT, ignoring ...\nEFI stub: Generating empty DTB\n", board.console)
        self.assertNotIn("/chosen/stdout-path", report)

    def test_edk2_closes_a_pci_bridge_only_when_asked(self):
        devices = ["-device", "pci-bridge,id=bridge,chassis_nr=1,addr=3", "-device", "virtio-rng-pci,bus=bridge,addr=1"]
        bridge_command_register = 0x3F000000 + (3 << 15) + 4
        for options, bus_master in [("efi=", 4), ("efi=disable_early_pci_dma", 0)]:
            with self.subTest(options), self.edk2(options, *devices) as board:
                self.assert_uefi_hand_over(board)
                self.assertEqual(board.memory(bridge_command_register, 4)[0] & 4, bus_master)

    def put_tree_on_disk(self):
        self.devicetree("disk/trees/board.dtb", 'chosen { origin = "the disk"; };')

    def test_u_boot_with_a_devicetree_file_in_both_modes(self):
        self.file("disk/orvex.efi", self.image.path.read_bytes())
        self.put_tree_on_disk()
        for mode, feature in MODES:
            with self.subTest(mode):
                board = self.at_u_boot_prompt([*machine.virt(feature), *self.disk()])
                board.type("setenv bootargs dtb=/trees/board.dtb; load virtio 0:1 $kernel_addr_r orvex.efi\r")
                board.expect("=> ")
                board.type("bootefi $kernel_addr_r\r")
                board.expect(f"Entering in {'HYP' if mode == 'hypervisor' else 'SVC'} mode with MMU enabled\n")
                report, _ = self.assert_uefi_hand_over(board, mode)
                self.assertEqual(report["/chosen/origin"], "the disk")

    def test_secure_boot_starts_the_signed_image_alone_and_ignores_the_devicetree_file(self):
        self.tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-subj", "/CN=Throw-away",
                  "-keyout", "key.pem", "-out", "certificate.pem")
        self.tool("cert-to-efi-sig-list", "certificate.pem", "list")
        records = b""
        for name, vendor in [("db", SIGNATURE_DATABASES), ("PK", GLOBAL_VARIABLES)]:
            self.tool("sign-efi-sig-list", "-k", "key.pem", "-c", "certificate.pem", name, "list", "signed")
            records += stored_variable(name, vendor, (self.folder / "signed").read_bytes())
        self.file("disk/keys", records)
        self.file("disk/unsigned.efi", self.image.path.read_bytes())
        self.put_tree_on_disk()
        self.tool("sbsign", "--key", "key.pem", "--cert", "certificate.pem", "--output", "disk/signed.efi",
                  self.image.path)
        self.assertIn("verification OK", self.tool("sbverify", "--cert", "certificate.pem", "disk/signed.efi"))

        board = self.edk2_shell("dmpstore -all -l fs0:keys", "fs0:unsigned.efi", "fs0:signed.efi dtb=trees/board.dtb")
        report, _ = self.assert_uefi_hand_over(board)
        self.assertIn("Access Denied", board.console)
        self.assertIn("UEFI Secure Boot is enabled.\nEFI stub: ERROR: Ignoring DTB from command line.\n", board.console)
        self.assertNotIn("/chosen/origin", report)
