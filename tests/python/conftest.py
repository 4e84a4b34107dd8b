"""Settings of the whole Python test run.

The reference solvers of the tests (numpy, scipy) work on matrices of a few hundred rows, where
BLAS threads only wait on each other, and on a machine busy with other work they wait long: one
thread per call, unless the environment says otherwise. Set before numpy is first imported.

A run started in the background of a shell without job control inherits SIGINT ignored, and so
would every Python the interrupt tests start: Ctrl-C could not reach them. The run takes Python's
own handler back, which a child process starts with as its default.
"""

import os
import signal

if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
