"""Plants at the fixed names in /tmp crossed with single-image runs of each
image the device has, fetched by TFTP, and one whose fetch fails, on the
tool without signing keys (tmp_plants.py)."""

import unittest

from device.tmp_plants import SINGLE_REQUESTS, CrossedNames


class Crossed(CrossedNames):
    def test_every_plant_at_every_name_each_request_reaches(self):
        self.cross(SINGLE_REQUESTS, keyed=False)


if __name__ == '__main__':
    unittest.main()
