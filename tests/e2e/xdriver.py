"""Drives the built application under a private Xvfb server with real X input events (xdotool).

The application is started with TINDRAL_LAYOUT_PROBE pointing at a file in which it keeps the screen
rectangles of its named widgets and the titles of its windows; the driver aims the pointer with them.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


def title_pattern(title):
    """xdotool's --name pattern for exactly this title (a window with unsaved work ends with "*")."""
    return "^%s$" % re.sub(r"([][.*+?^$(){}|\\])", r"\\\1", title)


def wait_for(what, predicate, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Session:
    def __init__(self, app, shots_dir, width=1600, height=1000, extra_env=None):
        self.app = app
        self.width = width
        self.height = height
        self.shots_dir = shots_dir
        os.makedirs(shots_dir, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="tindral-e2e-")
        self.probe = os.path.join(self.tmp, "layout.json")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            # -noreset: without it the server resets when its last client leaves, which drops the key map
            # changes below before the application connects.
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ)
        self.env.update({"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb", "TINDRAL_LAYOUT_PROBE": self.probe,
                         "XDG_RUNTIME_DIR": self.tmp, "LC_ALL": "C.UTF-8"})
        # No desktop session: Qt's own dialogs, which the driver types into.
        for name in ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                     "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "QT_QPA_PLATFORMTHEME"):
            self.env.pop(name, None)
        if extra_env:
            self.env.update(extra_env)
        self.proc = None
        self.log = open(os.path.join(self.tmp, "app.log"), "w")
        # French letters on keys of their own, so that typing them needs no keymap change while the
        # application runs (xdotool would remap a key for each, racing the application's keymap reload).
        subprocess.run(["xmodmap", "-e", "keycode 200 = eacute Eacute", "-e", "keycode 201 = egrave Egrave",
                        "-e", "keycode 202 = agrave Agrave", "-e", "keycode 203 = ccedilla Ccedilla"],
                       env=self.env, check=True)
        keys = subprocess.run(["xmodmap", "-pke"], env=self.env, capture_output=True, text=True, check=True).stdout
        if "keycode 200 = eacute" not in keys:
            raise Failure("the French letters did not stay on their keys")
        # A window manager, as on a desktop: it frames, places and focuses the windows.
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        if self.wm.poll() is not None:
            raise Failure("the window manager did not start")

    def start(self, *args):
        self.start_with(*args)
        self.wait_window("Tindral")

    def start_with(self, *args):
        """Starts the application, its window at the size it chooses for the screen."""
        if os.path.exists(self.probe):
            os.remove(self.probe)
        self.proc = subprocess.Popen([self.app, *args], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)

    # --- reading the application's layout
    def layout(self):
        try:
            with open(self.probe) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def windows(self):
        data = self.layout()
        return data["windows"] if data else []

    def widget(self, name, timeout=20.0):
        def find():
            data = self.layout()
            return data and data["widgets"].get(name)
        return wait_for("widget " + name, find, timeout)

    def whole(self, name, timeout=20.0):
        """The widget's whole rectangle, also where it is covered by its children or scrolled out of sight."""
        self.widget(name, timeout)
        return self.layout()["whole"][name]

    def has_widget(self, name):
        data = self.layout()
        return bool(data and name in data["widgets"])

    def wait_window(self, title, timeout=30.0):
        def find():
            if self.proc and self.proc.poll() is not None:
                raise Failure("the application ended (%s)" % self.proc.returncode)
            return next((w for w in self.windows() if w["title"] == title), None)
        return wait_for("window " + repr(title), find, timeout)

    def wait_window_gone(self, title, timeout=30.0):
        wait_for("window %r to close" % title, lambda: all(w["title"] != title for w in self.windows()), timeout)

    def fresh(self):
        """Waits until the probe has been rewritten, so what it says is what the screen shows now."""
        before = os.stat(self.probe).st_mtime_ns if os.path.exists(self.probe) else 0
        wait_for("a fresh layout", lambda: os.path.exists(self.probe) and os.stat(self.probe).st_mtime_ns != before, 5)
        time.sleep(0.05)

    def check_layout(self, what, names, scrolled=()):
        """Every named widget is shown whole, inside the screen, and overlaps none of the others; the big preview
        is at least 160 high. Those in `scrolled` lie in a pane that scrolls: only their visible part counts, and
        it must not be empty. Returns their rectangles."""
        self.fresh()
        data = self.layout()
        rects = {}
        for name in names:
            shown, whole = data["widgets"].get(name), data["whole"].get(name)
            if not shown:
                raise Failure("%s: %s is not shown" % (what, name))
            x, y, w, h = shown
            if w <= 0 or h <= 0 or (name not in scrolled and list(shown) != list(whole)):
                raise Failure("%s: %s is not shown whole: %s of %s" % (what, name, shown, whole))
            if x < 0 or y < 0 or x + w > self.width or y + h > self.height:
                raise Failure("%s: %s at %s leaves the %dx%d screen" % (what, name, shown, self.width, self.height))
            rects[name] = shown
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                ax, ay, aw, ah = rects[a]
                bx, by, bw, bh = rects[b]
                if ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah:
                    raise Failure("%s: %s %s overlaps %s %s" % (what, a, rects[a], b, rects[b]))
        if "bigPreview" in rects and data["whole"]["bigPreview"][3] < 160:
            raise Failure("%s: the big preview is %d high" % (what, data["whole"]["bigPreview"][3]))
        print("%s: window %s, %d widgets whole, inside the screen, apart" %
              (what, next((w["rect"] for w in data["windows"] if w["class"] == "ContentView"), None), len(names)))
        return rects

    def choose_in_dialog(self, path):
        """Types a path into the file dialog that opens, replacing what it proposes, and confirms it. Keys sent
        before the window manager has given the dialog the keyboard are lost, so it waits for that first."""
        def typing_goes_to_the_name():
            data = self.layout()
            return data and data.get("focus", {}).get("class") == "QLineEdit" and any(
                w["class"] == "QFileDialog" and w["active"] for w in data["windows"])
        wait_for("the file dialog to take the keyboard", typing_goes_to_the_name)
        time.sleep(0.3)
        # A busy machine may hand a key to another control of the dialog while the list under the name
        # refreshes: what the field holds is checked, and typed again as a user would.
        for attempt in range(3):
            self.key("ctrl+a")
            self.type(path)
            try:
                wait_for("the name typed", lambda: (self.layout() or {}).get("focus", {}).get("text") == path, 5)
                break
            except Failure:
                if attempt == 2:
                    raise
                wait_for("the file dialog to take the keyboard", typing_goes_to_the_name)
        self.fresh()
        self.key("Return")
        wait_for("the file dialog to close", lambda: all(w["class"] != "QFileDialog" for w in self.windows()))

    # --- input
    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def focus_window(self, title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern(title)], env=self.env,
                             capture_output=True, text=True).stdout.split()
        if not out:
            raise Failure("no X window titled " + title)
        self.xdotool("windowfocus", "--sync", out[-1])
        time.sleep(0.2)

    def click_at(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(int(x)), str(int(y)))
        time.sleep(0.05)
        self.xdotool("click", str(button))
        time.sleep(0.15)

    def reveal(self, name, scroller=None, tries=12):
        """The visible part of a widget; when it is scrolled wholly or partly out of sight, the mouse wheel over
        `scroller` brings it in whole, as a user would."""
        for _ in range(tries):
            x, y, w, h = self.widget(name)
            if not scroller or (w > 4 and h > 4 and [x, y, w, h] == list(self.whole(name))):
                return x, y, w, h
            sx, sy, sw, sh = self.whole(scroller)
            # Over the scroll bar at the right edge, clear of the controls.
            self.xdotool("mousemove", "--sync", str(int(sx + sw - 5)), str(int(sy + sh / 2)))
            self.xdotool("click", "4" if self.whole(name)[1] < sy else "5")
            self.fresh()
        raise Failure(name + " stays out of sight")

    def click(self, name, dx=None, dy=None, button=1, scroller=None):
        # Where the widget is now: a click just before may have moved it (a section opened), and a busy machine
        # rewrites the probe late.
        self.fresh()
        x, y, w, h = self.reveal(name, scroller)
        self.click_at(x + (w / 2 if dx is None else dx), y + (h / 2 if dy is None else dy), button)

    def drag(self, x0, y0, x1, y1, steps=12):
        self.xdotool("mousemove", "--sync", str(int(x0)), str(int(y0)))
        self.xdotool("mousedown", "1")
        for i in range(1, steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.xdotool("mousemove", "--sync", str(int(x)), str(int(y)))
            time.sleep(0.02)
        self.xdotool("mouseup", "1")
        time.sleep(0.2)

    def key(self, *keys, delay=0.15):
        for k in keys:
            self.xdotool("key", "--clearmodifiers", k)
            time.sleep(delay)

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)
        time.sleep(0.2)

    # --- looking
    def screenshot(self, name):
        """The screen as a user sees it: without a compositor Xvfb's root image misses some windows' content,
        so each of the application's windows is captured on its own and laid over it, dialogs last."""
        path = os.path.join(self.shots_dir, name + ".png")
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, check=True).stdout
        subprocess.run(["convert", "xwd:-", path], input=xwd, check=True)
        windows = sorted(self.windows(), key=lambda w: w["class"] != "ContentView")
        for i, w in enumerate(windows):
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern(w["title"])],
                                 env=self.env, capture_output=True, text=True).stdout.split()
            if not ids:
                continue
            part = subprocess.run(["xwd", "-id", ids[-1], "-silent"], env=self.env, capture_output=True).stdout
            if not part:
                continue
            piece = os.path.join(self.tmp, "piece.png")
            subprocess.run(["convert", "xwd:-", piece], input=part, check=True)
            x, y = w["rect"][0], w["rect"][1]
            subprocess.run(["convert", path, piece, "-geometry", "+%d+%d" % (x, y), "-composite", path], check=True)
        return path

    # --- the question asked before unsaved work goes
    def wait_question(self, timeout=20.0):
        """Waits for the save question and returns its text's window."""
        return wait_for("the save question", lambda: next(
            (w for w in self.windows() if w["class"] == "QMessageBox" and self.has_widget("saveChangesButton")),
            None), timeout)

    def answer_question(self, button):
        """Clicks one of saveChangesButton, discardChangesButton, cancelChangesButton of the open question."""
        self.wait_question()
        time.sleep(0.3)
        self.click(button)
        wait_for("the question to close", lambda: self.proc.poll() is not None or not self.has_widget(button))

    # --- ending
    def quit(self, timeout=20.0, answer=None):
        """Ctrl+Q; `answer` is the button to click in each save question it brings up."""
        if self.proc and self.proc.poll() is None:
            self.key("ctrl+q")
            if answer:
                deadline = time.monotonic() + timeout
                while self.proc.poll() is None and time.monotonic() < deadline:
                    if self.has_widget(answer):
                        self.answer_question(answer)
                    time.sleep(0.2)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                raise Failure("the application did not quit")
        return self.proc.returncode if self.proc else None

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.wm.kill()
        self.wm.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def app_log(self):
        with open(os.path.join(self.tmp, "app.log")) as f:
            return f.read()


def make_video(path, seconds=4, size="640x360", rate=30):
    """A test video: a moving pattern with a bright figure, H.264 in MP4, 2 s between key frames."""
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=%s:rate=%d:duration=%d" % (size, rate, seconds),
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", str(rate * 2), path], check=True)


def main(run):
    """Runs `run(session, workdir)` and reports like a test: exit 0 on success."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--screen", default="1600x1000")
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xmodmap", "xwd", "convert", "ffmpeg"):
        if not shutil.which(tool):
            print("missing tool: " + tool)
            return 1
    width, height = (int(v) for v in args.screen.split("x"))
    session = Session(args.app, args.shots, width, height)
    work = tempfile.mkdtemp(prefix="tindral-e2e-work-")
    try:
        run(session, work)
    except Exception as e:  # report what the application said too
        print("FAILED: %s" % e)
        print("windows: %s" % [(w["class"], w["title"], w["active"]) for w in session.windows()])
        try:
            session.screenshot("failure")
        except Exception:
            pass
        print("--- application output ---")
        print(session.app_log())
        return 1
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


# What a user must always see of the window while an export runs.
WHOLE_WINDOW = ["transportButton%d" % i for i in range(5)] + [
    "timelineSlider", "captureButton", "bigPreview", "styleTile-none", "styleTile-sketch", "styleTile-comic",
    "styleTile-poster", "noteEditor", "exportButton", "exportProgress"]
