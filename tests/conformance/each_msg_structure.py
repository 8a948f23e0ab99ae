"""Runs the msg-structure oracle (argv[1]) on every .msg file named on stdin
(NUL-separated) in this one process, and prints the path of each file it finds
invalid or cannot read. The oracle checks one file per call; loading Python and
olefile once instead of once per file is most of the time saved."""
import contextlib
import importlib.machinery
import importlib.util
import io
import sys

loader = importlib.machinery.SourceFileLoader("msg_structure", sys.argv[1])
spec = importlib.util.spec_from_loader("msg_structure", loader)
oracle = importlib.util.module_from_spec(spec)
loader.exec_module(oracle)

for path in filter(None, sys.stdin.buffer.read().decode("utf-8", "surrogateescape").split("\0")):
    oracle.problems.clear()
    sys.argv = ["msg-structure", "-q", path]
    try:
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            status = oracle.main()
    except Exception:  # the oracle failing on a file is that file's failure
        status = 2
    if status != 0:
        print(path, flush=True)
