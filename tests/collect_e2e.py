"""Lists the end-to-end tests for CTest, as unittest itself finds them.

Prints one line per test: the CTest name and the unittest name, e.g.
"e2e.test_visits.test_deposit test_visits.Visits.test_deposit". Every test
class of every tests/e2e/test_*.py counts, not only the first. A method
name used by two classes of one file gets its class in the CTest name.
A file that does not load fails the listing (exit 1), so no test of it
can silently go missing."""
import glob
import os
import sys
import unittest

sys.dont_write_bytecode = True


def tests_of(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from tests_of(t)
        else:
            yield t


def main(directory):
    sys.path.insert(0, directory)
    loader = unittest.TestLoader()
    lines = []
    for path in sorted(glob.glob(os.path.join(directory, "test_*.py"))):
        module = os.path.splitext(os.path.basename(path))[0]
        found = []
        for t in tests_of(loader.loadTestsFromName(module)):
            if type(t).__module__ != module:  # a class imported from elsewhere
                if "Failed" in type(t).__name__:
                    sys.stderr.write("%s does not load:\n%s\n" % (path, getattr(t, "_exception", "")))
                    return 1
                continue
            found.append((type(t).__name__, t._testMethodName))
        if loader.errors:
            sys.stderr.write("%s does not load:\n%s\n" % (path, "\n".join(loader.errors)))
            return 1
        names = [m for _, m in found]
        for cls, method in found:
            short = method if names.count(method) == 1 else "%s.%s" % (cls, method)
            lines.append("e2e.%s.%s %s.%s.%s" % (module, short, module, cls, method))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
