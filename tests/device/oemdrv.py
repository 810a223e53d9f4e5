"""Helpers for scenarios that drive library functions with `oemdrv`."""

import re

from device.sandbox import Device, build_path

# The prefix of every update log line: date, time, module and source line.
LOG_PREFIX = re.compile(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[[a-z_]+ \d+\]')


def driver_device(test, **keys):
    """A device with the driver installed, removed when the test ends."""
    dev = Device(**keys)
    test.addCleanup(dev.close)
    dev.install_host(build_path('tests', 'support', 'oemdrv', 'oemdrv'), '/usr/bin/oemdrv')
    return dev


def log_messages(log):
    """The messages of the update log in order, each without its prefix."""
    if not log:
        return []
    assert LOG_PREFIX.match(log), log
    return LOG_PREFIX.split(log)[1:]
