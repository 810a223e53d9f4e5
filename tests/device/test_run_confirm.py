"""The boot-loader confirmation of a handed-over request, answered on the
console's input (a file here: the terminal settings cannot be applied and
the prompt goes on)."""

import unittest

from device.run_packages import make_device, make_package

WARNING = 'warning: it will be a risk to update u-boot!'
# The main thread's first watch line may come between the warning and the
# prompt; the prompt itself is written in one piece.
PROMPT = ('\r\nplease make sure the device will not be powered off or rebooted while updating!'
          '\r\nplease confirm (y/n):')
QUIT = '\r\nuser quit updating u-boot.bin!\n'


class Confirmation(unittest.TestCase):
    def run_uboot(self, answer):
        dev = make_device(self, make_package(tool=False))
        return dev.run(['update', '-local', '/mnt/usb', 'u-boot', '-loop', '-wait'],
                       stdin=answer)

    def test_refusals_end_with_failure_and_write_nothing(self):
        # An answer other than yes, and an input that ends before Enter.
        for answer, echo in (('n\r', 'n'), ('Y\r', 'Y'), ('yes', 'yes'), ('', '')):
            with self.subTest(answer=answer):
                r = self.run_uboot(answer)
                self.assertEqual(r.status, 255, r)
                self.assertIn(WARNING, r.stdout)
                self.assertIn(PROMPT + echo + QUIT, r.stdout)
                self.assertIn('Set Attributes First Failed!\n', r.log)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertEqual(r.rate_file, '101')

    def test_yes_goes_on_to_the_decision(self):
        r = self.run_uboot('ye\b\by\r')
        self.assertIn(PROMPT + 'ye\b \b\b \by', r.stdout, r)
        self.assertNotIn(QUIT, r.stdout)
        self.assertIn('no need to update envcrc bakenvcrc.', r.stdout)

    def test_first_level_request_is_not_asked(self):
        dev = make_device(self, make_package(tool=False))
        r = dev.run(['update', '-local', '/mnt/usb', 'u-boot', '-wait', '-check'], stdin='')
        self.assertNotIn('please confirm', r.stdout, r)


if __name__ == '__main__':
    unittest.main()
