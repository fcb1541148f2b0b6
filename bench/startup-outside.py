#!/usr/bin/env python3
"""Start-up seen from outside, as an operator sees it: on a private Xvfb without a window
manager, the time from starting a process to its top-level window being viewable (looked for
every 2 ms), and its resident memory 0.9 s later (the floor ends itself a second after its
first frame). The program, a new store beside it and
nothing set to ring, alternates with the floor: a bare window with a menu bar and a Chinese
label at the program's size (startup_floor). Needs Xvfb; Xlib is reached through ctypes.

usage: bench/startup-outside.py [--wm] [runs] [build folder]   (18 runs, build/bin by default)
  --wm: with openbox managing the windows, as on an operator's desktop; the window is
        viewable once its frame is mapped.
"""
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

IS_VIEWABLE = 2
XA_CARDINAL = 6


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


# Windows come and go while the tree is read: an error about one that has just gone is
# ignored, where Xlib's own handler would end this script.
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_x_error = X_ERROR_HANDLER(lambda display, event: 0)


class Display:
    def __init__(self, name):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XSetErrorHandler(ignore_x_error)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XInternAtom.restype = ctypes.c_ulong
        # A server that has just said its number may not take connections for a moment.
        deadline = time.monotonic() + 10
        self.d = ctypes.c_void_p(self.x.XOpenDisplay(name.encode()))
        while not self.d and time.monotonic() < deadline:
            time.sleep(0.1)
            self.d = ctypes.c_void_p(self.x.XOpenDisplay(name.encode()))
        if not self.d:
            raise RuntimeError("cannot open display " + name)
        self.root = ctypes.c_ulong(self.x.XDefaultRootWindow(self.d))
        self.pid_atom = ctypes.c_ulong(self.x.XInternAtom(self.d, b"_NET_WM_PID", False))

    def pid_of(self, window):
        kind, form = ctypes.c_ulong(), ctypes.c_int()
        items, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        ok = self.x.XGetWindowProperty(self.d, window, self.pid_atom, ctypes.c_long(0),
                                       ctypes.c_long(1), False, ctypes.c_ulong(XA_CARDINAL),
                                       ctypes.byref(kind), ctypes.byref(form), ctypes.byref(items),
                                       ctypes.byref(after), ctypes.byref(data)) == 0
        pid = data[0] if ok and data and items.value else -1
        if data:
            self.x.XFree(data)
        return pid

    def viewable_window_of(self, pid, window=None, depth=0):
        """Whether a viewable window of pid is found; a window manager puts the program's
        window inside its frame, so the frames' children are looked at too."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.x.XQueryTree(self.d, window if window is not None else self.root, ctypes.byref(root),
                          ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        found = False
        for i in range(count.value):
            child = ctypes.c_ulong(children[i])
            attributes = WindowAttributes()
            if (not self.x.XGetWindowAttributes(self.d, child, ctypes.byref(attributes))
                    or attributes.map_state != IS_VIEWABLE):
                continue
            if self.pid_of(child) == pid or (depth < 3 and self.viewable_window_of(pid, child, depth + 1)):
                found = True
                break
        if children:
            self.x.XFree(children)
        return found


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def run_once(display, program, env):
    """ms to the viewable window and KiB a second later; None if no window came."""
    start = time.monotonic()
    child = subprocess.Popen([program], cwd=os.path.dirname(program), env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    while time.monotonic() - start < 20:
        if display.viewable_window_of(child.pid):
            shown = (time.monotonic() - start) * 1000
            break
        time.sleep(0.002)
    time.sleep(0.9)
    memory = resident_kib(child.pid)
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    return None if shown is None else (shown, memory)


def summary(name, samples, floor=None):
    times = sorted(s[0] for s in samples)
    memory = statistics.median(s[1] for s in samples) / 1024
    quartiles = statistics.quantiles(times, n=4) if len(times) > 1 else [times[0]] * 3
    line = (f"  {name:8} {statistics.median(times):7.1f} ms ({quartiles[0]:.0f}-{quartiles[2]:.0f})"
            f" {memory:6.1f} MB")
    if floor:
        line += (f"   {statistics.median(times) / statistics.median(s[0] for s in floor):.2f} x,"
                 f" {memory * 1024 / statistics.median(s[1] for s in floor):.2f} x")
    print(line)


def main():
    arguments = sys.argv[1:]
    managed = "--wm" in arguments
    arguments = [a for a in arguments if a != "--wm"]
    runs = int(arguments[0]) if arguments else 18
    build = os.path.abspath(arguments[1] if len(arguments) > 1 else "build/bin")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    name = ":" + os.read(read, 16).decode().strip()
    os.close(read)
    folder = tempfile.mkdtemp(prefix="korvale-outside-")
    manager = None
    try:
        # The program folder as installed in portable form: the store is made beside it.
        for part in ("korvale", "korvale-sound.so", "startup_floor"):
            shutil.copy2(os.path.join(build, part), folder)
        shutil.copytree(os.path.join(build, "mp3"), os.path.join(folder, "mp3"))
        env = dict(os.environ, DISPLAY=name, HOME=os.path.join(folder, "home"))
        env.pop("QT_QPA_PLATFORM", None)
        display = Display(name)
        if managed:
            manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            time.sleep(1)
        program = os.path.join(folder, "korvale")
        floor = os.path.join(folder, "startup_floor")
        # Makes the store and warms the caches.
        run_once(display, program, env)
        run_once(display, floor, env)
        results = {program: [], floor: []}
        for _ in range(runs):
            for which in (program, floor):
                sample = run_once(display, which, env)
                if sample:
                    results[which].append(sample)
        print(f"start-up from outside{' under openbox' if managed else ''}: exec to the window"
              f" viewable, resident memory 0.9 s later (median and quartiles of {runs}, alternating)")
        summary("floor", results[floor])
        summary("program", results[program], results[floor])
    finally:
        if manager:
            manager.terminate()
            manager.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
