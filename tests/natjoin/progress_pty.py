#!/usr/bin/env python3
"""The progress line end to end, with standard error on a pseudo-terminal.

    progress_pty.py BINARY

- The input comes through a pipe that pauses midway: the line is shown on the
  terminal, redrawn in place about once a second while the input keeps the run
  waiting, and cleared when the run ends.
- The output is a FIFO whose reader pauses, once during the echo and once during
  the result, on terminals of 50, 80 and 200 columns: the line keeps being redrawn
  while the output takes no lines, every line is made of whole fields and fits,
  the echo shows its share, the result shows what the width has room for, and
  its time left counts down while the output takes none; while a time left
  shows, the line is redrawn at least once a second.
- The same on one CPU, where the run's own thread writes the lines: the line is
  redrawn while a write waits for the reader, paused for 3.5 s from the start, of a
  FIFO or of a pipe on standard output, which is left blocking.
- A ten-line input: nothing at all reaches the terminal.
- The output is the terminal itself: the output, and nothing else, reaches it.
- The input is the terminal itself: nothing reaches it.
- The terminal is stopped (Ctrl-S) and nobody reads it while a run that draws the
  line goes on: the run does not wait for the terminal, it ends as soon as it would
  have, with the whole output; once the terminal resumes, no half line is left on it.
Every run must also write the right output file. Prints "N passed, M failed".
"""

import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside tests/lib/check.py
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import check as checks  # noqa: E402  (tests/lib/check.py)

ROWS = 20000  # on each side of the pause
PAUSE = 2.5   # two of the input's waits of a second fall in it


def table_input():
    rows = "".join(f"r{i},{i % 7}\n" for i in range(2 * ROWS))
    text = "join(t)\n\nt(v, k)\n" + rows
    middle = text.index("\n", len(text) // 2) + 1
    return text.encode(), middle


class Terminal:
    """A pseudo-terminal whose bytes, as the program writes them, are collected with
    the time each piece came; `columns` sets its width (0: none set)."""

    def __init__(self, columns=0):
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[1] &= ~termios.OPOST  # no LF to CR LF: the bytes arrive as written
        attrs[3] &= ~termios.ECHO   # typed input is not echoed back
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        if columns:
            fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.pieces = []  # (time.monotonic() when read, bytes)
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
            self.pieces.append((time.monotonic(), data))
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
    """Writes the first part, pauses, writes the rest; returns when the pause began and ended."""
    write(data[:middle])
    began = time.monotonic()
    time.sleep(PAUSE)
    ended = time.monotonic()
    write(data[middle:] + end)
    return began, ended


class OneLine:
    """A one-line terminal: CR moves to column 0, ESC [ K erases from the cursor to the
    end of the row, other bytes overwrite and advance. Bytes may come in any pieces."""

    def __init__(self):
        self.screen, self.cursor, self.escape = bytearray(), 0, b""

    def feed(self, byte):
        """Takes one byte; True when it was a carriage return."""
        if self.escape or byte == 0x1B:
            self.escape += bytes([byte])
            if self.escape == b"\x1b[K":
                del self.screen[self.cursor:]
            if self.escape == b"\x1b[K" or not b"\x1b[K".startswith(self.escape):
                self.escape = b""
            return False
        if byte == 0x0D:
            self.cursor = 0
            return True
        if self.cursor == len(self.screen):
            self.screen.append(0x20)
        self.screen[self.cursor] = byte
        self.cursor += 1
        return False

    def shown(self):
        return self.screen.decode().rstrip(" ")


def screen_lines(received):
    """What a one-line terminal shows after each carriage return, as it is redrawn."""
    terminal, shown = OneLine(), []
    for byte in received:
        before = terminal.shown()
        if terminal.feed(byte):
            shown.append(before)
    shown.append(terminal.shown())
    return shown


def timed_draws(pieces):
    """Each redraw as (time it came, what the line showed after it), in order."""
    terminal, draws, last = OneLine(), [], None
    for when, data in pieces:
        for byte in data:
            before = terminal.shown()
            if terminal.feed(byte):
                if last is not None:
                    draws.append((last, before))
            else:
                last = when
    if last is not None:
        draws.append((last, terminal.shown()))
    return [(when, line) for when, line in draws if line]


# The fields of the line, in the order shown.
FIELDS = [
    ("count", r"[0-9,]+(/[0-9,]+)? (lines|rows)|[0-9]+\.[0-9](/[0-9]+\.[0-9])? MB"),
    ("share", r"[0-9]+%"),
    ("rate", r"[0-9]+(\.[0-9])?[kMGTPE]?/s|[0-9]+\.[0-9] MB/s"),
    ("elapsed", r"[0-9]+\.[0-9] s"),
    ("left", r"[0-9]+ (s|min) left"),
]
STEP = r"(natjoin: )?(reading|echoing|join [0-9]+/[0-9]+(, result)?)(: (.*))?"


def fields_of(line):
    """The fields of a drawn line by name, with "name" and "step"; None unless the line
    is made of whole fields in their order."""
    match = re.fullmatch(STEP, line)
    if not match:
        return None
    found = {"name": match.group(1) is not None, "step": match.group(2)}
    if match.group(5) is None:
        return found
    parts = match.group(5).split(", ")
    together = re.fullmatch(r"(.*) ([0-9]+%)", parts[0])  # "12/40 rows 30%"
    if together and re.fullmatch(FIELDS[0][1], together.group(1)):
        parts[0:1] = [together.group(1), together.group(2)]
    at = 0
    for part in parts:
        while at < len(FIELDS) and not re.fullmatch(FIELDS[at][1], part):
            at += 1
        if at == len(FIELDS):
            return None
        found[FIELDS[at][0]] = part
        at += 1
    return found


def seconds(field):
    return float(field.split()[0])


def line_problems(draws, columns):
    """Every drawn line is made of whole fields and fits in the width."""
    room = (columns or 80) - 1
    problems = []
    for _, line in draws:
        if len(line) > room:
            problems.append(f"wider than {room} columns: {line!r}")
        if fields_of(line) is None:
            problems.append(f"not made of whole fields: {line!r}")
    return problems[:5]


def ticking_problems(draws, began, ended, what, longest_gap):
    """While the run waits from `began` to `ended` (both past its first second), the
    line is redrawn at least once every `longest_gap` seconds, the time it shows going
    up as it does."""
    start = began
    shown = [(when, line) for when, line in draws if start <= when <= ended]
    times = [when for when, _ in shown]
    problems = []
    if len(shown) < 2:
        problems.append(f"{len(shown)} lines drawn while {what} ({ended - start:.1f} s)")
    gaps = [b - a for a, b in zip([start] + times, times + [ended])]
    if gaps and max(gaps) > longest_gap:
        problems.append(f"no line drawn for {max(gaps):.2f} s while {what}")
    elapsed = [seconds(f["elapsed"]) for f in map(fields_of, (l for _, l in shown))
               if f and "elapsed" in f]
    if any(b < a for a, b in zip(elapsed, elapsed[1:])) or (
            len(elapsed) >= 2 and elapsed[-1] - elapsed[0] < 0.5 * (times[-1] - times[0])):
        problems.append(f"the time shown does not go by while {what}: {elapsed}")
    return problems


def countdown_problems(draws, began, ended, what):
    """While the run waits from `began` to `ended` with its count standing still, the
    time left shown never goes up, and goes down with the clock once it is past 0."""
    shown = [(when, fields_of(line)) for when, line in draws if began <= when <= ended]
    lefts = [(when, seconds(f["left"]) * (60 if "min" in f["left"] else 1))
             for when, f in shown if f and "left" in f]
    if len(lefts) < 2:
        return [f"{len(lefts)} lines with a time left while {what}"]
    values = [left for _, left in lefts]
    if any(b > a for a, b in zip(values, values[1:])):
        return [f"the time left goes up while {what}: {values}"]
    (first_at, first), (last_at, last) = lefts[0], lefts[-1]
    if first > 0 and last_at - first_at >= 1.1 and last >= first:
        return [f"the time left does not count down while {what}: {values}"]
    return []


def left_gap_problems(draws, longest_gap):
    """Once a line shows a time left, the next one comes within `longest_gap` seconds."""
    gaps = [(b[0] - a[0], a[1]) for a, b in zip(draws, draws[1:])
            if (fields_of(a[1]) or {}).get("left")]
    late = [f"{gap:.2f} s after {line!r}" for gap, line in gaps if gap > longest_gap]
    return [f"no line drawn for {late[0]} ({len(late)} such gaps)"] if late else []


def run(binary, args, terminal, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    return subprocess.Popen([binary] + args, stdin=stdin, stdout=stdout, stderr=terminal.slave)


def output_problems(path, expected):
    with open(path, "rb") as f:
        got = f.read()
    return [] if got == expected else [f"the output file differs ({len(got)} bytes, expected {len(expected)})"]


def slow_output_input():
    """Many blocks of fewer lines than the writer forms on a thread of its own, so that
    the run's thread hands the echo over, then a cross product of 160,000 rows."""
    text = "join(a,c)\n\na(x)\n" + "".join(f"x{i}\n" for i in range(400))
    text += "\nc(y)\n" + "".join(f"y{i}\n" for i in range(400))
    for block in range(40):
        text += f"\nf{block}(k, v)\n" + "".join(f"{i},{block}\n" for i in range(500))
    return text.encode()


ECHO_PAUSE = 2.2    # from the start, the output's reader takes nothing
RESULT_PAUSE = 2.5  # once the result has begun: its time left shows after 1 s


def slow_output_problems(binary, columns, expected):
    if os.path.exists("fifo"):
        os.unlink("fifo")
    os.mkfifo("fifo")
    terminal = Terminal(columns)
    started = time.monotonic()
    child = run(binary, ["small.txt", "fifo"], terminal)
    reader = os.open("fifo", os.O_RDONLY)
    got = bytearray()
    time.sleep(max(0.0, started + ECHO_PAUSE - time.monotonic()))
    echo_resumed = time.monotonic()
    while b"\nresult(" not in got:
        data = os.read(reader, 4096)
        if not data:
            break
        got += data
    result_paused = time.monotonic()
    time.sleep(RESULT_PAUSE)
    result_resumed = time.monotonic()
    while True:
        data = os.read(reader, 65536)
        if not data:
            break
        got += data
    os.close(reader)
    status = child.wait()
    terminal.finish()
    draws = timed_draws(terminal.pieces)

    problems = [] if status == 0 else [f"status {status}"]
    if got != expected:
        problems.append(f"the output differs ({len(got)} bytes, expected {len(expected)})")
    problems += line_problems(draws, columns)
    problems += ticking_problems(draws, started + 1.2, echo_resumed,
                                 "the output took no lines of the echo", longest_gap=0.5)
    problems += ticking_problems(draws, result_paused, result_resumed,
                                 "the output took no lines of the result", longest_gap=0.5)
    # The queue of lines to write fills within a moment of the pause; then the count
    # stands still.
    problems += countdown_problems(draws, result_paused + 0.2, result_resumed,
                                   "the output took no lines of the result")
    # No block is large enough for an echo formed on a thread of its own, whose end
    # the run waits for without redrawing.
    problems += left_gap_problems(draws, longest_gap=1.0)

    echo = [fields_of(line) for when, line in draws if when <= echo_resumed]
    echo = [f for f in echo if f and f["step"] == "echoing"]
    result = [fields_of(line) for when, line in draws if result_paused <= when <= result_resumed]
    result = [f for f in result if f and f["step"] == "join 2/2, result"]
    # What each width has room for, on the last line of each pause (a line drawn as a
    # step begins has no rate and no time left yet).
    wanted_echo = {"share", "left"} | ({"count"} if columns >= 80 else set())
    wanted_result = {"share", "left"} | ({"count", "rate"} if columns >= 80 else set())
    if columns >= 200:
        wanted_echo |= {"rate", "elapsed"}
        wanted_result |= {"elapsed"}
    if not echo:
        problems.append("no line of the echo was drawn while the output took none")
    elif not wanted_echo <= set(echo[-1]):
        problems.append(f"the echo's line lacks one of {sorted(wanted_echo)}: {echo[-1]}")
    if not result:
        problems.append("no line of the result was drawn while the output took none")
    elif not wanted_result <= set(result[-1]):
        problems.append(f"the result's line lacks one of {sorted(wanted_result)}: {result[-1]}")
    elif "/" not in result[-1].get("count", "/"):
        problems.append(f"the result's count has no total: {result[-1]}")
    return problems


def stopped_terminal_problems(binary, data, middle, expected, held=PAUSE + 3):
    """A pty stopped by the ^S typed on it (IXON), whose master is not read for `held`
    seconds, while the run waits for its input for PAUSE of them and draws the line."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[0] |= termios.IXON
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.write(master, b"\x13")
    time.sleep(0.1)  # the line discipline has taken the ^S
    started = time.monotonic()
    child = subprocess.Popen([binary, "/dev/stdin", "held-out.txt"], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=slave)
    pause = []

    def feed():  # on a thread: a run that waits for the terminal stops reading its input
        pause.extend(feed_with_pause(lambda d: (child.stdin.write(d), child.stdin.flush()),
                                     data, middle))
        child.stdin.close()

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        status = child.wait(timeout=started + held - time.monotonic())
    except subprocess.TimeoutExpired:
        status = None
    ended = time.monotonic()
    os.write(master, b"\x11")  # ^Q: the terminal takes bytes again
    if status is None:
        status = child.wait(timeout=30)
    feeder.join(timeout=30)
    resumed = pause[1] if len(pause) == 2 else ended
    os.close(slave)
    received = bytearray()
    while True:
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO: the program's side is closed
            break
        if not piece:
            break
        received += piece
    os.close(master)
    problems = [] if status == 0 else [f"status {status}"]
    problems += output_problems("held-out.txt", expected)
    if ended - resumed > 1.0:
        problems.append(f"the run ended {ended - resumed:.2f} s after its input resumed, "
                        f"{ended - started:.2f} s after it began, with the terminal stopped")
    screen = OneLine()
    for byte in received:
        screen.feed(byte)
    if screen.shown() and not fields_of(screen.shown()):
        problems.append(f"a half line was left on the terminal: {screen.shown()!r}")
    return problems


STALL = 3.5  # the reader of the one-CPU run takes nothing for this long from the start


def one_cpu_stall_problems(binary, expected, through_stdout):
    """With one CPU to run on there is no writer thread: the run's own thread waits in
    the write while the reader takes nothing, and must redraw the line meanwhile. The
    output is a FIFO that the run opens, or a pipe on standard output that this test
    holds too, which the run must leave as blocking as it found it."""
    if through_stdout:
        reader, writer = os.pipe()
        args, stdout = ["small.txt", "/dev/stdout"], writer
    else:
        if os.path.exists("fifo"):
            os.unlink("fifo")
        os.mkfifo("fifo")
        args, stdout = ["small.txt", "fifo"], subprocess.DEVNULL
    cpu = min(os.sched_getaffinity(0))
    terminal = Terminal()
    started = time.monotonic()
    child = subprocess.Popen([binary] + args, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=terminal.slave,
                             preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    if not through_stdout:
        reader = os.open("fifo", os.O_RDONLY)
    time.sleep(max(0.0, started + STALL - time.monotonic()))
    resumed = time.monotonic()
    got = bytearray()
    # This test's own end of the pipe keeps it open: the output ends at the expected size.
    while len(got) < len(expected) and (data := os.read(reader, 65536)):
        got += data
    status = child.wait()
    problems = [] if status == 0 else [f"status {status}"]
    if through_stdout:
        if fcntl.fcntl(writer, fcntl.F_GETFL) & os.O_NONBLOCK:
            problems.append("standard output's pipe was left non-blocking")
        os.close(writer)
        os.set_blocking(reader, False)
        try:
            got += os.read(reader, 65536)  # anything past the expected size
        except BlockingIOError:
            pass
    os.close(reader)
    terminal.finish()
    draws = timed_draws(terminal.pieces)

    if got != expected:
        problems.append(f"the output differs ({len(got)} bytes, expected {len(expected)})")
    problems += line_problems(draws, 0)
    problems += ticking_problems(draws, started + 1.2, resumed,
                                 "a write on the run's own thread waited", longest_gap=1.3)
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    data, middle = table_input()
    checks.show_passes = True
    with tempfile.TemporaryDirectory(prefix="natjoin-progress.") as work:
        os.chdir(work)
        with open("in.txt", "wb") as f:
            f.write(data)
        subprocess.run([binary, "in.txt", "expected.txt"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open("expected.txt", "rb") as f:
            expected = f.read()

        # A run that lasts more than a second: the line shows, is redrawn about once a
        # second while the input pauses, then is cleared.
        terminal = Terminal()
        started = time.monotonic()
        child = run(binary, ["/dev/stdin", "out.txt"], terminal, stdin=subprocess.PIPE)
        began, ended = feed_with_pause(lambda d: (child.stdin.write(d), child.stdin.flush()),
                                       data, middle)
        child.stdin.close()
        status = child.wait()
        received = terminal.finish()
        shown = screen_lines(received)
        problems = [] if status == 0 else [f"status {status}"]
        problems += output_problems("out.txt", expected)
        draws = timed_draws(terminal.pieces)
        if not any(fields_of(line) and "elapsed" in fields_of(line) for _, line in draws):
            problems.append(f"no progress line was shown; the terminal got {received[:200]!r}")
        problems += line_problems(draws, 0)
        paused = [(when, line) for when, line in draws if began <= when <= ended]
        if not all(line.startswith("natjoin: reading: ") for _, line in paused):
            problems.append(f"a line other than the reading's during the pause: {paused}")
        problems += ticking_problems(draws, max(began, started + 0.9), ended,
                                     "the input paused", longest_gap=1.3)
        if b"\n" in received:
            problems.append("the line was not redrawn in place (a line feed reached the terminal)")
        if shown[-1] != "":
            problems.append(f"the line was not cleared at the end: {shown[-1]!r}")
        checks.case("input through a pipe that pauses: the line is shown, redrawn while it "
                    "waits, then cleared", problems)

        # An output that takes no lines for a while, during the echo and then during the
        # result, at three widths.
        with open("small.txt", "wb") as f:
            f.write(slow_output_input())
        subprocess.run([binary, "small.txt", "small-expected.txt"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open("small-expected.txt", "rb") as f:
            small_expected = f.read()
        for columns in (50, 80, 200):
            checks.case(f"an output that pauses, at {columns} columns: the line is redrawn "
                        f"meanwhile, in whole fields that fit",
                        slow_output_problems(binary, columns, small_expected))
        for through_stdout, output in ((False, "a FIFO"), (True, "a pipe on standard output")):
            checks.case(f"{output} that pauses on one CPU: the line is redrawn while the "
                        f"write waits, and the output is whole",
                        one_cpu_stall_problems(binary, small_expected, through_stdout))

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

        checks.case("a terminal stopped with Ctrl-S and not read: the run does not wait",
                    stopped_terminal_problems(binary, data, middle, expected))

    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
