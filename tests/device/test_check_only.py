"""A check-only request writes nothing, in every word form of the option and
on every path a request takes: checked in place (`all -check`), and handed
over to the package's own tool by a word the tool does not know (`-web`),
forced or not. The handed-over tool gets the check with its words, checks
the package and ends; no flash is erased or written (the boot environment
included), no customization is loaded, the board is not rebooted. Both
builds: without keys, and with keys and a signed package whose tool is the
keyed tool itself."""

import re
import unittest

from device.run_packages import ALL_PARTITIONS, flash_untouched, make_device, make_package
from device.signed_packages import KEYED_TOOL, TEST_KEY, signed

LAUNCH = re.compile(r'^Launch update cmd \(/tmp/busybox update -local (\S+) (.*)\)\n', re.M)
# Every partition of the device: images, boot loader, environment and its
# copy, configuration.
EVERY_PARTITION = ALL_PARTITIONS + ['mtd1', 'mtd2', 'mtd3', 'mtd7']
# The parser's words for a check-only request.
CHECK_WORDS = ['-check', '-c']
PATHS = [
    # (name, words after the check word, words the packaged tool gets)
    ('checked in place', [], None),
    ('-web hand-over', ['-web'], 'all -check -web -loop'),
    ('forced -web hand-over', ['-f', '-web'], 'all -f -check -web -loop'),
]


class CheckOnlyWritesNothing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.packages = {
            False: make_package(tool=True),
            True: signed(make_package(tool=True, tool_path=KEYED_TOOL), TEST_KEY),
        }

    def device(self, keyed):
        dev = make_device(self, self.packages[keyed], count_flash_ops=True)
        if keyed:
            dev.install_host(KEYED_TOOL, '/usr/bin/update')
        return dev

    def test_every_check_word_on_every_path_writes_no_flash_and_no_environment(self):
        for keyed in (False, True):
            for word in CHECK_WORDS:
                for name, after, handed in PATHS:
                    with self.subTest(name, word=word, keyed=keyed):
                        dev = self.device(keyed)
                        r = dev.run(['update', '-local', '/mnt/usb', 'all', word] + after)
                        self.assertEqual(r.status, 0, r)
                        self.assertEqual(r.flash_ops or 0, 0, r)
                        self.assertTrue(flash_untouched(r, EVERY_PARTITION), r)
                        for tool in ('nandwrite', 'nandwrite_mboot', 'ubiupdatevol',
                                     'loadtools', 'flash_tool'):
                            self.assertEqual(r.calls(tool), [], tool)
                        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
                        launched = LAUNCH.findall(r.stdout)
                        if handed is None:
                            self.assertEqual(launched, [], r)
                            continue
                        # One hand-over, the check among the words; the
                        # packaged tool reports the request it got.
                        self.assertEqual([words for _, words in launched], [handed], r)
                        self.assertIn('Start update process: update -local %s %s \n' %
                                      (launched[0][0], handed), r.log)
                        self.assertEqual(r.stdout.count('Launch update cmd'), 1, r)


if __name__ == '__main__':
    unittest.main()
