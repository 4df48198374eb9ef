"""Helpers the benchmark scripts share."""
import os


def build_type(quennick):
    """The CMAKE_BUILD_TYPE of the build tree that holds the program QUENNICK."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(quennick))))
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def same_trees(a, b):
    """Whether the trees A and B hold the same names and the same bytes."""
    import filecmp
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.diff_files or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_trees(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)

