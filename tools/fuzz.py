#!/usr/bin/env python3
"""Runs the fuzzers side by side. Their corpora, logs and findings stay in their build folder."""

import argparse
import lzma
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pack

TREE = """/dts-v1/; /memreserve/ 1 2;
/ { #address-cells = <2>; #size-cells = <2>; chosen { bootargs = "old"; };
    a { device_type = "memory"; reg = <0 0x40000000 0 0x1000 1 0 0 1>; };
    b { device_type = "memory"; orvex,usable-memory = <0 0x7f000000 0 0x1000>; }; };"""
OPTIONS = [
    'quiet "a b"=c efi=debug,novamap,nochunk,no_disable_early_pci_dma noinitrd nokaslr -- \u00e9\U0001f600',
    "video=efifb:mode=0x1,800x600-rgb,1x2-bgr,1x2-24,auto,list dtb=/a dtb=a\n",
    "word " * 204,
]


def payloads():
    for kernel in pack.DEMO_KERNEL.read_bytes()[:1500], b"abc", bytes(5000):
        for check in lzma.CHECK_NONE, lzma.CHECK_CRC32:
            yield pack.compress(kernel, check) + struct.pack("<I", len(kernel))


def devicetrees():
    for version in "3", "16", "17":
        yield subprocess.check_output(["dtc", "-q", "-O", "dtb", "-V", version], input=TREE.encode())


def tpm_logs():
    header = struct.pack("<2I20xI16s8xI4H4x", 0, 3, 40, b"Spec ID Event03", 2, 4, 20, 11, 32)
    event = struct.pack("<3IH20xH32xI8s", 7, 1, 2, 4, 11, 8, b"data")
    for log_format in 0, 1:
        preamble = struct.pack("<B2H", log_format, len(header), len(header + event))
        yield preamble + header + event + struct.pack("<2Q", 1, 2) + event + event


SEEDS = {
    "payload": payloads,
    "devicetree": devicetrees,
    "load_options": lambda: (text.encode("utf-16-le") for text in OPTIONS),
    "tpm_log": tpm_logs,
}


def fuzz(build, name, seconds):
    corpus, log = build / "corpus" / name, build / f"{name}.log"
    corpus.mkdir(parents=True, exist_ok=True)
    for index, seed in enumerate(SEEDS[name]()):
        (corpus / f"seed-{index}").write_bytes(seed)

    # By name, because a 32-bit program under QEMU may be unable to list a folder.
    inputs = build / f"{name}.inputs"
    inputs.write_text(",".join(map(str, corpus.iterdir())))

    # A hang is ended from outside, and the abort saves its input. Under QEMU, libFuzzer's own alarm now and then
    # crashes libFuzzer.
    command = [
        "timeout", "--foreground", "--signal=ABRT", "--kill-after=30", str(seconds + 60),
        pack.SOURCES / "tools/run32", build / f"tests/fuzz_{name}", corpus, f"-seed_inputs=@{inputs}",
        f"-max_total_time={seconds}", "-timeout=0", "-max_len=4096", f"-artifact_prefix={build}/{name}-",
    ]
    with log.open("w") as output:
        status = subprocess.run(command, stderr=output).returncode

    done = re.search(r"#(\d+)\s+DONE +cov: (\d+)", log.read_text(errors="replace"))
    if status != 0 or not done:
        print(f"{name}: FAILED, see {log}")
        return False
    print(f"{name}: {int(done[1]):,} inputs, {done[2]} edges, no finding")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", type=Path)
    parser.add_argument("--seconds", type=int, default=300)
    options = parser.parse_args()
    with ThreadPoolExecutor(len(SEEDS)) as pool:
        if not all(list(pool.map(lambda name: fuzz(options.build, name, options.seconds), SEEDS))):
            sys.exit(1)


if __name__ == "__main__":
    pack.command(main)
