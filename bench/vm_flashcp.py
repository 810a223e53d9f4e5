#!/usr/bin/env python3
"""flashcp against plain BusyBox tools on the kernel's nandsim driver.

In one virtual-machine run: `update flashcp` writes and verifies a 32 MiB
region of a 32 MiB partition; then the same bytes go the plain way: the
tool's own `flash_eraseall`, `dd` onto the MTD character device and `dd`
back. Both sides move 8 KiB per system call. The ratio compares flashcp
with that erase, write and read; BusyBox `cmp` over the read-back is timed
apart, since it compares byte by byte and would dominate. Prints the
seconds of each step (guest clock, 10 ms resolution; the guest runs under
TCG, so absolute figures are far slower than on the board) and the ratio.

    bench/vm_flashcp.py [BUILD_DIR]
Exits 0 without measuring when no virtual machine can be run here.
"""

import os
import random
import sys

import bench_env  # noqa: F401,E402  (build under test, import paths)

import vmrig  # noqa: E402

SIZE = 32 << 20
PART = 5  # the 32 MiB partition of the guest's NAND
ROUNDS = 2

GUEST = r"""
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
    step flashcp.$i update flashcp /vm/data/bench @DEV@
    step erase.$i update flash_eraseall @DEV@
    step write.$i dd if=/vm/data/bench of=@DEV@ bs=8192
    step readback.$i dd if=@DEV@ of=/dev/null bs=8192 count=@COUNT@
    step cmp.$i sh -c 'dd if=@DEV@ bs=8192 count=@COUNT@ 2>/dev/null | cmp - /vm/data/bench'
    i=$((i + 1))
done
"""


def main():
    update = os.path.join(vmrig.BUILD_DIR, "update")
    if not os.path.isfile(update):
        print("missing %s: build first" % update, file=sys.stderr)
        return 1
    if vmrig.part_size(PART) != SIZE or vmrig.bad_blocks_of(PART):
        print("partition %d is not a good 32 MiB partition" % PART, file=sys.stderr)
        return 1
    try:
        vm = vmrig.Vm(memory_mib=1024)
    except vmrig.VmUnavailable as e:
        print("vm_flashcp: skipped: %s" % e)
        return 0
    vm.add_program("update", update)
    vm.add_file("/vm/data/bench", random.Random(32).randbytes(SIZE))
    script = (GUEST.replace("@DEV@", "/dev/mtd%d" % PART).replace("@ROUNDS@", str(ROUNDS))
              .replace("@COUNT@", str(SIZE // 8192)))
    report = vm.run(script, timeout=600)

    def seconds(name):
        if report.status(name) != 0:
            raise SystemExit("%s failed: %s" % (name, report.outs.get(name, b"").decode()))
        t0, t1 = map(float, report.value(name + ".seconds").split())
        return t1 - t0

    print("vm_flashcp: 32 MiB on nandsim (128 KiB blocks, 2 KiB pages), guest under TCG; "
          "vm run %.1f s" % report.seconds)
    print("%-6s %10s %10s %10s %10s %10s %8s %10s" % ("round", "flashcp", "erase", "dd write",
                                                       "dd read", "plain", "ratio", "dd+cmp"))
    for i in range(1, ROUNDS + 1):
        fcp = seconds("flashcp.%d" % i)
        parts = [seconds("%s.%d" % (n, i)) for n in ("erase", "write", "readback")]
        plain = sum(parts)
        print("%-6d %9.2fs %9.2fs %9.2fs %9.2fs %9.2fs %8.2f %9.2fs" % (
            i, fcp, *parts, plain, fcp / plain, seconds("cmp.%d" % i)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
