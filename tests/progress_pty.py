#!/usr/bin/env python3
"""The progress line end to end, with standard error on a pseudo-terminal.

    progress_pty.py BINARY

- The input comes through a pipe that pauses two seconds midway: the line is
  shown on the terminal, redrawn in place, and cleared when the run ends.
- A ten-line input: nothing at all reaches the terminal.
- The output is the terminal itself: the output, and nothing else, reaches it.
- The input is the terminal itself: nothing reaches it.
Every run must also write the right output file. Prints "N passed, M failed".
"""

import os
import pty
import re
import subprocess
import sys
import tempfile
import termios
import threading
import time

ROWS = 20000  # on each side of the pause
PAUSE = 2.0


def table_input():
    rows = "".join(f"r{i},{i % 7}\n" for i in range(2 * ROWS))
    text = "join(t)\n\nt(v, k)\n" + rows
    middle = text.index("\n", len(text) // 2) + 1
    return text.encode(), middle


class Terminal:
    """A pseudo-terminal whose bytes, as the program writes them, are collected."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[1] &= ~termios.OPOST  # no LF to CR LF: the bytes arrive as written
        attrs[3] &= ~termios.ECHO   # typed input is not echoed back
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO: every descriptor of the other side is closed
                return
            if not data:
                return
            self.received += data

    def type(self, data):
        while data:
            data = data[os.write(self.master, data):]

    def finish(self):
        """Closes the program's side; returns everything that reached the terminal."""
        os.close(self.slave)
        self.reader.join(timeout=10)
        os.close(self.master)
        return bytes(self.received)


def feed_with_pause(write, data, middle, end=b""):
    write(data[:middle])
    time.sleep(PAUSE)
    write(data[middle:] + end)


def screen_lines(received):
    """What a one-line terminal shows after each carriage return, as it is redrawn."""
    screen, cursor, shown = bytearray(), 0, []
    for byte in received:
        if byte == 0x0D:
            shown.append(screen.decode().rstrip(" "))
            cursor = 0
            continue
        if cursor == len(screen):
            screen.append(0x20)
        screen[cursor] = byte
        cursor += 1
    shown.append(screen.decode().rstrip(" "))
    return shown


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def case(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL: {name}")
            for problem in problems:
                print(f"    {problem}")
        else:
            self.passed += 1
            print(f"ok: {name}")


def run(binary, args, terminal, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    return subprocess.Popen([binary] + args, stdin=stdin, stdout=stdout, stderr=terminal.slave)


def output_problems(path, expected):
    with open(path, "rb") as f:
        got = f.read()
    return [] if got == expected else [f"the output file differs ({len(got)} bytes, expected {len(expected)})"]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    data, middle = table_input()
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="natjoin-progress.") as work:
        os.chdir(work)
        with open("in.txt", "wb") as f:
            f.write(data)
        subprocess.run([binary, "in.txt", "expected.txt"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open("expected.txt", "rb") as f:
            expected = f.read()

        # A run that lasts more than a second: the line shows, then is cleared.
        terminal = Terminal()
        child = run(binary, ["/dev/stdin", "out.txt"], terminal, stdin=subprocess.PIPE)
        feed_with_pause(lambda d: (child.stdin.write(d), child.stdin.flush()), data, middle)
        child.stdin.close()
        status = child.wait()
        received = terminal.finish()
        shown = screen_lines(received)
        problems = [] if status == 0 else [f"status {status}"]
        problems += output_problems("out.txt", expected)
        drawn = [line for line in shown if line]
        if not any(re.fullmatch(r"natjoin: (reading|echoing tables|join 1 of 1, writing result): .*, "
                                r"[0-9]+\.[0-9] s(, .*/s)?", line) for line in drawn):
            problems.append(f"no progress line was shown; the terminal got {received[:200]!r}")
        if b"\n" in received:
            problems.append("the line was not redrawn in place (a line feed reached the terminal)")
        if shown[-1] != "":
            problems.append(f"the line was not cleared at the end: {shown[-1]!r}")
        checks.case("input through a pipe that pauses: the line is shown, then cleared", problems)

        # A short run: nothing is ever written to the terminal.
        with open("ten.txt", "w") as f:
            f.write("join(t)\n\nt(a, b)\n" + "".join(f"{i},x\n" for i in range(7)))
        terminal = Terminal()
        status = run(binary, ["ten.txt", "ten-out.txt"], terminal).wait()
        received = terminal.finish()
        checks.case("a ten-line input: nothing on the terminal",
                    ([] if status == 0 else [f"status {status}"]) +
                    ([] if received == b"" else [f"the terminal got {received[:200]!r}"]))

        # The output is the terminal: exactly the output reaches it, no progress line.
        terminal = Terminal()
        child = run(binary, ["/dev/stdin", terminal.path], terminal, stdin=subprocess.PIPE)
        feed_with_pause(lambda d: (child.stdin.write(d), child.stdin.flush()), data, middle)
        child.stdin.close()
        status = child.wait()
        received = terminal.finish()
        problems = [] if status == 0 else [f"status {status}"]
        if received != expected:
            problems.append(f"the terminal got {len(received)} bytes other than the output's "
                            f"{len(expected)}; it starts {received[:120]!r}")
        checks.case("the output is the terminal: only the output reaches it", problems)

        # The input is the terminal: it is typed there, with the same pause; nothing comes back.
        terminal = Terminal()
        child = run(binary, [terminal.path, "tty-out.txt"], terminal)
        time.sleep(0.2)  # the program opens the terminal before the typing starts
        # ^D ends the input; a second one, in case a read after the first is tried again.
        feed_with_pause(terminal.type, data, middle, end=b"\x04\x04")
        status = child.wait()
        received = terminal.finish()
        problems = [] if status == 0 else [f"status {status}"]
        problems += output_problems("tty-out.txt", expected)
        if received:
            problems.append(f"the terminal got {received[:200]!r}")
        checks.case("the input is the terminal: nothing on it", problems)

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
