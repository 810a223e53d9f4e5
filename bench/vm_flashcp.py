#!/usr/bin/env python3
"""flashcp against the same I/O done by standard tools, on the kernel's
nandsim driver.

In one virtual-machine boot, for an 8 MiB and a 32 MiB image, each on a
partition of exactly its size: `update flashcp` erases, writes and verifies
the partition; then the same bytes go the standard way: the tool's own
`flash_eraseall`, coreutils `dd bs=8k oflag=sync` onto the MTD character
device, and diffutils `cmp` of the image against the device (both copied
into the guest from the host: BusyBox's dd has no oflag=sync). The ratio is
flashcp's time over the sum of the three. Prints the seconds of each step
(the guest kernel's realtime clock in nanoseconds, read by coreutils
`date +%s.%N` copied in from the host: /proc/uptime counts only in 10 ms
steps; the guest runs under TCG, so absolute figures are far slower than
on the board), each round's ratio, and per size the median, the lowest
and the highest ratio of the rounds.

    bench/vm_flashcp.py [BUILD_DIR]
Exits 0 without measuring when no virtual machine can be run here.
"""

import os
import random
import statistics
import sys

import bench_env  # noqa: F401,E402  (build under test, import paths)

import vmrig  # noqa: E402

MiB = 1 << 20
# The default partitions, with the last named one split: mtd5 32 MiB, mtd6
# 8 MiB (no bad blocks in either).
PARTS = vmrig.NAND_PARTS[:6] + [64]
CASES = [(8 * MiB, 6), (32 * MiB, 5)]  # (image size, partition)
ROUNDS = 9
STEPS = ("flashcp", "erase", "write", "cmp")

GUEST = r"""
now() { /vm/bin/date +%s.%N; }
step() {  # step NAME COMMAND...: status and guest seconds, output dropped
    __n=$1; shift
    __t0=$(now)
    "$@" >/dev/null 2>/tmp/.err
    __s=$?
    __t1=$(now)
    echo "@@RESULT $__n $__s"
    value $__n.seconds "$__t0 $__t1"
    [ $__s -eq 0 ] || echo "@@OUT $__n $(base64 -w 0 /tmp/.err)"
}
i=1
while [ $i -le @ROUNDS@ ]; do
@CASES@
    i=$((i + 1))
done
"""

CASE = r"""
    step flashcp.@MIB@.$i update flashcp /vm/data/bench@MIB@ @DEV@
    step erase.@MIB@.$i update flash_eraseall @DEV@
    step write.@MIB@.$i /vm/bin/dd if=/vm/data/bench@MIB@ of=@DEV@ bs=8k oflag=sync
    step cmp.@MIB@.$i /vm/bin/cmp -n @SIZE@ /vm/data/bench@MIB@ @DEV@
"""


def main():
    update = os.path.join(vmrig.BUILD_DIR, "update")
    if not os.path.isfile(update):
        print("missing %s: build first" % update, file=sys.stderr)
        return 1
    for size, part in CASES:
        if vmrig.part_size(part, PARTS) != size or vmrig.bad_blocks_of(part, PARTS):
            print("partition %d is not a good %d MiB partition" % (part, size // MiB),
                  file=sys.stderr)
            return 1
    try:
        vm = vmrig.Vm(memory_mib=1024, nand_parts=PARTS)
    except vmrig.VmUnavailable as e:
        print("vm_flashcp: skipped: %s" % e)
        return 0
    vm.add_program("update", update)
    vm.add_program("dd", "/usr/bin/dd")
    vm.add_program("cmp", "/usr/bin/cmp")
    vm.add_program("date", "/usr/bin/date")
    cases = ""
    for size, part in CASES:
        vm.add_file("/vm/data/bench%d" % (size // MiB), random.Random(size).randbytes(size))
        cases += (CASE.replace("@MIB@", str(size // MiB)).replace("@DEV@", "/dev/mtd%d" % part)
                  .replace("@SIZE@", str(size)))
    script = GUEST.replace("@ROUNDS@", str(ROUNDS)).replace("@CASES@", cases)
    report = vm.run(script, timeout=900)

    def seconds(name):
        if report.status(name) != 0:
            raise SystemExit("%s failed: %s" % (name, report.outs.get(name, b"").decode()))
        t0, t1 = map(float, report.value(name + ".seconds").split())
        return t1 - t0

    print("vm_flashcp: nandsim (128 KiB blocks, 2 KiB pages), guest under TCG; vm run %.1f s"
          % report.seconds)
    print("%-5s %5s %10s %10s %10s %10s %10s %7s" % ("size", "round", "flashcp", "erase",
                                                   "dd write", "cmp", "standard", "ratio"))
    medians = []
    for size, _ in CASES:
        mib = size // MiB
        ratios = []
        for i in range(1, ROUNDS + 1):
            fcp, erase, write, cmp = [seconds("%s.%d.%d" % (n, mib, i)) for n in STEPS]
            plain = erase + write + cmp
            ratios.append(fcp / plain)
            print("%2dMiB %5d %9.3fs %9.3fs %9.3fs %9.3fs %9.3fs %7.3f" % (
                mib, i, fcp, erase, write, cmp, plain, fcp / plain))
        medians.append((mib, statistics.median(ratios), min(ratios), max(ratios)))
    for mib, ratio, low, high in medians:
        print("flashcp / (flash_eraseall + dd oflag=sync + cmp), %2d MiB: %.3f "
              "(median of %d rounds; min %.3f, max %.3f)" % (mib, ratio, ROUNDS, low, high))
    return 0


if __name__ == "__main__":
    sys.exit(main())
