"""What the start-up relies on and a linker script cannot assert. Every image is checked before it is written."""

import re

import binutils

POSITION_INDEPENDENT = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32", "R_ARM_ALU_PC_G0_NC", "R_ARM_ALU_PC_G1"}
VIA_POINTER_WORD = {"R_ARM_BASE_PREL", "R_ARM_GOT_BREL", "R_ARM_GOT_PREL"}
LAYOUT_ADDRESS_WORDS = 5
LAYOUT_WORDS = 9

CONDITION = "(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?"
BRANCH_OR_LOAD = re.compile(f"(b|bl|ldr){CONDITION}")
ARMV4 = re.compile(
    "((and|eor|sub|rsb|add|adc|sbc|rsc|orr|mov|bic|mvn|lsl|lsr|asr|ror|rrx|mul|mla|[us]mull|[us]mlal)s?"
    "|tst|teq|cmp|cmn|b|bl|(ldr|str)(b|h|sb|sh)?|(ldm|stm)(ia|ib|da|db|fd|fa)?|push|pop|nop|mrc|mcr|mrs|msr"
    rf"|\.word|\.short|\.byte){CONDITION}"
)


def check_relocations(at, relocations):
    for_loaders = [range(at["text_start"]), range(at["extension_table"], at["extension_table_end"])]
    layout_table = range(at["startup_layout_table"], at["startup_layout_table"] + 4 * LAYOUT_WORDS)
    decoder = range(at["decoder_start"], at["decoder_end"])

    for place, kind, target, name in relocations:
        if any(place in span for span in for_loaders) or place in layout_table[: 4 * LAYOUT_ADDRESS_WORDS]:
            continue
        if kind not in POSITION_INDEPENDENT | VIA_POINTER_WORD:
            yield place, f"the absolute address of {name} would be wrong wherever the image is loaded"
        elif place in decoder or place in layout_table:
            continue
        elif kind in VIA_POINTER_WORD or at["pointer_words"] <= target < at["pointer_words_end"]:
            yield place, f"{name} is reached through a pointer word, which may not be fixed yet"
        elif at["bss_start"] <= target < at["bss_end"]:
            yield place, f"{name} lies in BSS, which may not be clear yet"
        elif target in decoder and not (place < at["assembly_end"] and name == "decompress_payload"):
            yield place, f"{name} is part of the decoder, which cannot run before the pointer fix-up"


def check_instruction_set(at, instructions):
    for place, mnemonic, _ in instructions:
        if place >= at["assembly_end"] and not ARMV4.fullmatch(mnemonic):
            yield place, f"ARMv4 has no instruction '{mnemonic}'"


def references(at, relocations, instructions):
    """From where to where the code branches, loads or takes an address."""
    for place, _, target, name in relocations:
        # The page table takes this address only for its section. A whole section says nothing of the place meant.
        if name not in ("startup_layout_reload", ".text"):
            yield place, target

    relocated = {relocation.place for relocation in relocations}
    for place, mnemonic, operands in instructions:
        if BRANCH_OR_LOAD.fullmatch(mnemonic) and (target := re.search(r"(\w+) <", operands)):
            yield place, int(target[1], 16)
        elif mnemonic == "sub" and place not in relocated and (distance := re.search(r", pc, #(\d+)", operands)):
            yield place, place + 8 - int(distance[1])


def check_survival(at, found):
    frontiers = {
        at["startup_layout_reload"]: "is left behind by the move",
        at["fixup_pointers_and_clear_bss"]: "may be overwritten by the kernel",
    }
    for place, target in found:
        for frontier, fate in frontiers.items():
            if target < frontier <= place < at["rodata_start"]:
                yield place, f"{target:#x} is still needed, but {fate}"


def check(elf):
    at = binutils.symbols(elf)
    relocations, instructions = list(binutils.relocations(elf)), list(binutils.instructions(elf))
    faults = [
        *check_relocations(at, relocations),
        *check_instruction_set(at, instructions),
        *check_survival(at, references(at, relocations, instructions)),
    ]
    if faults:
        owner = {address: name for name, address in at.items()}
        raise binutils.BuildError(
            "\n".join(f"{place:#x}, after {owner[max(a for a in owner if a <= place)]}: {why}" for place, why in faults)
        )
