"""The port file the test servers write once they listen."""
import os


def write_port_file(path, port):
    # Written beside the target and renamed, so a reader never sees half a number.
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, path)
