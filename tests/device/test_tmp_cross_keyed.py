"""Plants at the fixed names in /tmp crossed with each kind of update
request, on the tool with signing keys (tmp_plants.py)."""

import unittest

from device.tmp_plants import PACKAGE_REQUESTS, crossed_case

Crossed = crossed_case(PACKAGE_REQUESTS, keyed=True)


if __name__ == '__main__':
    unittest.main()
