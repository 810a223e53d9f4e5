"""`make demo`: what an operator sees on the console of a simulated device.

Each step is one function that takes a fresh Device and prints what the
console shows; later steps (a full `update -local /mnt/usb all`) join the
STEPS list.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from device import sandbox  # noqa: E402
from device.sandbox import Device  # noqa: E402

PROMPT = '[root@nvr /]# '


def show(command, result):
    sys.stdout.write(PROMPT + command + '\n')
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.stdout and not result.stdout.endswith('\n'):
        sys.stdout.write('\n')
    sys.stdout.flush()


def step_usage(dev):
    """The tool without arguments prints its usage text."""
    r = dev.run(['update'])
    show('update', r)
    print('(exit status %d)' % r.status)
    return True


def step_flashcp(dev):
    """The flash applet writes and verifies an image on the kernel partition."""
    if not os.path.exists(sandbox.build_path('tests', 'support', 'mtdemu', 'libmtdemu.so')):
        print('(flash emulation not built yet: flashcp step left out)')
        return True
    image = bytes((i * 7 + 3) & 0xFF for i in range(300 * 1024))
    dev.write('/tmp/uImage', image)
    command = 'cp /usr/bin/update /tmp/busybox; /tmp/busybox flashcp /tmp/uImage /dev/mtd4'
    r = dev.run(['sh', '-c', command])
    show(command, r)
    written = r.flash('mtd4')
    same = written[:len(image)] == image
    print('(exit status %d; kernel partition %s the image, %d bytes)' %
          (r.status, 'holds' if same else 'does NOT hold', len(image)))
    return r.status == 0 and same


def step_update_all(dev):
    """`update -local /mnt/usb all`: relocation, hand-over to the package's tool, install, reboot."""
    from device.run_packages import BOARD, DEVICE_VERSION, IMAGES, make_package
    dev.install_host(sandbox.build_path('update'), '/usr/bin/update')
    dev.proc['board_type'] = BOARD + '\n'
    dev.write('/program/.version', DEVICE_VERSION)
    dev.write('/mnt/usb/Program.bin', make_package(tool=True))
    command = 'update -local /mnt/usb all'
    r = dev.run(command.split())
    # The erase applet's progress is one long line per partition: shortened.
    shown = '\n'.join(l if len(l) < 200 else l[:60] + ' ... ' + l[-40:]
                      for l in r.stdout.split('\n'))
    sys.stdout.write(PROMPT + command + '\n' + shown + '\n')
    written = all(r.flash(name)[:len(data)] == data
                  for name, (_, data) in zip(['mtd4', 'mtd5', 'mtd6'], sorted(IMAGES.items())))
    print('(exit status %d; SIGTERMs to init: %d; reset interface: %r; partitions %s)' %
          (r.status, r.sigterms, r.rmc, 'written' if written else 'NOT written'))
    return r.status == 0 and written and r.sigterms == 3 and r.rmc == 'r'


STEPS = [step_usage, step_flashcp, step_update_all]


def main():
    ok = True
    for step in STEPS:
        print('\n=== %s' % step.__doc__)
        with Device(name='demo') as dev:
            ok = step(dev) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
