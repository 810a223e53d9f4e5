"""Sets a benchmark script up against the build under test.

Imported first by the scripts in bench/: the build directory comes from the
first command-line argument (else UPDATE_BUILD_DIR, else <source>/build),
and the device sandbox (tests/device) and the VM rig (tests/vm) become
importable.
"""

import os
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if len(sys.argv) > 1:
    os.environ['UPDATE_BUILD_DIR'] = os.path.abspath(sys.argv[1])
os.environ.setdefault('UPDATE_SOURCE_DIR', SOURCE)
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'vm'))
