"""Plants at the fixed names in /tmp crossed with single-image runs of each
image the device has, fetched by TFTP, and one whose fetch fails, on the
tool without signing keys (tmp_plants.py)."""

import unittest

from device.tmp_plants import SINGLE_REQUESTS, crossed_case

Crossed = crossed_case(SINGLE_REQUESTS, keyed=False)


if __name__ == '__main__':
    unittest.main()
