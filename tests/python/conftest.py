"""Settings of the whole Python test run.

The reference solvers of the tests (numpy, scipy) work on matrices of a few hundred rows, where
BLAS threads only wait on each other, and on a machine busy with other work they wait long: one
thread per call, unless the environment says otherwise. Set before numpy is first imported.
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
