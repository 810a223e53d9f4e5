"""`make demo`: what an operator sees on the console of a simulated device.

Each step is one function that takes a fresh Device (made with the step's
`device` keys) and prints what the console shows; the last one runs a full
`update -local /mnt/usb all` and shows the update log and the flash after it.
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
    """`update -local /mnt/usb all` from a stick on a disk: relocation, copy and
    hand-over to the package's tool, install, reboot; then the log and the flash."""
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
    print('(exit status %d; SIGTERMs to init: %d; reset interface: %r)' %
          (r.status, r.sigterms, r.rmc))

    print('\n--- /var/log/update.log')
    log = r.log or '(none)'
    sys.stdout.write(log if log.endswith('\n') else log + '\n')
    print('--- /var/runtime/log/update_record.log')
    sys.stdout.write(r.text('/var/runtime/log/update_record.log') or '(none)\n')
    print('--- every value of /tmp/update_rate.log: %s' % ' '.join(map(str, r.rates)))

    print('--- flash after the update')
    expected = dict(zip(['mtd4', 'mtd5', 'mtd6'], [d for _, d in sorted(IMAGES.items())]))
    written = True
    for number, name, _, size in sandbox.PARTITIONS:
        data = r.flash('mtd%d' % number)
        used = len(data.rstrip(b'\xff'))
        image = expected.get('mtd%d' % number)
        if image is not None:
            same = data[:len(image)] == image
            written = written and same
            state = '%d bytes, %s the package image' % (used, 'equal to' if same else 'NOT')
        else:
            state = 'untouched' if used == 0 else '%d bytes' % used
        print('mtd%d %-8s %s' % (number, name, state))
    return r.status == 0 and written and r.sigterms == 3 and r.rmc == 'r'
step_update_all.device = {'usb_disk': True}


STEPS = [step_usage, step_flashcp, step_update_all]


def main():
    ok = True
    for step in STEPS:
        print('\n=== %s' % ' '.join(step.__doc__.split()))
        with Device(name='demo', **getattr(step, 'device', {})) as dev:
            ok = step(dev) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
