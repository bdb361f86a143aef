"""The pass/fail count of the Python test scripts: case() and check() count one check
each, a failed one shown as "FAIL NAME" and its problems, indented (with show_passes,
a passed one as "ok: NAME"); summary() prints "N passed, M failed" and returns the
exit status, 0 when every check passed and there was one."""

passed = 0
failed = 0
show_passes = False


def case(name, problems):
    """Counts the check NAME, passed when PROBLEMS (what is wrong, as lines) is empty."""
    global passed, failed
    if problems:
        failed += 1
        print(f"FAIL {name}", flush=True)
        for problem in problems:
            for line in str(problem).splitlines() or [""]:
                print(f"    {line}", flush=True)
    else:
        passed += 1
        if show_passes:
            print(f"ok: {name}", flush=True)


def check(name, ok, detail=""):
    """Counts the check NAME, passed when OK; DETAIL says what went wrong."""
    case(name, [] if ok else [detail or "failed"])


def summary():
    print(f"{passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 and passed > 0 else 1
