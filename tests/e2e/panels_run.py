"""A user's whole road through the panels, with real keys and clicks under Xvfb and the real model: capture
three frames into two groups, rename a group, move the edge sliders, pick a style, draw an arrow on the
preview, choose the output folder, export merged and per subject, and check the PNG and Markdown files."""
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import xdriver  # noqa: E402
from xdriver import Failure, wait_for  # noqa: E402

PHOTOS = "/usr/lib/python3/dist-packages/skimage/data/"


def make_subject_video(path):
    """Three seconds: the astronaut, the cat, the coffee cup, one second each, 960x540 at 30 fps."""
    inputs = []
    chains = []
    for i, name in enumerate(("astronaut.png", "chelsea.png", "coffee.png")):
        inputs += ["-loop", "1", "-framerate", "30", "-t", "1", "-i", PHOTOS + name]
        chains.append("[%d:v]scale=960:540:force_original_aspect_ratio=decrease,"
                      "pad=960:540:(ow-iw)/2:(oh-ih)/2:color=0x8a9aa8,setsar=1,format=yuv420p[v%d]" % (i, i))
    graph = ";".join(chains) + ";[v0][v1][v2]concat=n=3:v=1:a=0[out]"
    subprocess.run(["ffmpeg", "-v", "error", "-y", *inputs, "-filter_complex", graph, "-map", "[out]",
                    "-c:v", "libx264", "-g", "30", path], check=True)


def png_info(path):
    """Width, height, and whether the corners are transparent and the middle opaque (ImageMagick)."""
    out = subprocess.run(["convert", path, "-format", "%w %h %[channels]", "info:"], capture_output=True,
                         text=True, check=True).stdout.split()
    return int(out[0]), int(out[1]), out[2]


def alpha_at(path, x, y):
    out = subprocess.run(["convert", path, "-format", "%%[fx:p{%d,%d}.a]" % (x, y), "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def red_pixels(path):
    """How many strongly red, opaque pixels the image has (the drawn arrow is red)."""
    out = subprocess.run(["convert", path, "-alpha", "on", "-fx", "(r>0.8&&g<0.35&&b<0.35&&a>0.9)?1:0",
                          "-format", "%[fx:mean*w*h]", "info:"], capture_output=True, text=True, check=True).stdout
    return float(out)


def open_video(s, video, title):
    s.click("openVideoButton")
    s.choose_in_dialog(video)
    s.wait_window(title)
    s.focus_window(title)
    time.sleep(0.5)


def finish_export(s, title, shot):
    alert = s.wait_window("Export terminé", 240)
    time.sleep(0.5)
    s.screenshot(shot)
    s.focus_window("Export terminé")
    s.key("Escape")
    s.wait_window_gone("Export terminé")
    s.focus_window(title)
    return alert


def run(s, work):
    video = os.path.join(work, "Visite.mp4")
    make_subject_video(video)
    out = os.path.join(work, "sortie")
    os.makedirs(out)

    s.start()
    s.focus_window("Tindral")
    open_video(s, video, "Visite")

    # Group 1 (Captures): the astronaut. Group 2: the cat and the cup.
    s.key("Right", "Right", "Right")
    s.key("c")
    time.sleep(0.5)
    s.screenshot("panels-1-first-capture")
    s.click("newGroupButton")
    s.key("shift+Right")
    time.sleep(0.3)
    s.key("c")
    s.key("shift+Right")
    time.sleep(0.3)
    s.key("c")

    # Rename the second group by typing into its name field.
    s.click("groupName-1")
    s.key("ctrl+a")
    s.type("Chats & caf")
    time.sleep(0.3)
    s.key("eacute")
    s.key("Return")
    time.sleep(0.5)
    # The subjects are lifted by the real model in the background; the last capture (the cup) is selected, and
    # its preview comes once its subject is there.
    wait_for("the preview of the cup", lambda: s.widget("annotationCanvas", 240)[2] > 20, 240)
    time.sleep(1)
    s.screenshot("panels-2-three-captures")

    # Edge sliders: open the group, move shrink and feather, turn the outline on.
    s.click("edgesDisclosure", scroller="settingsScroll")
    time.sleep(0.3)
    for name, fraction in (("shrinkSlider", 0.2), ("featherSlider", 0.3)):
        x, y, w, h = s.reveal(name, "settingsScroll")
        s.drag(x + 4, y + h / 2, x + w * fraction, y + h / 2)
    s.click("outlineToggle", scroller="settingsScroll")
    time.sleep(2)
    s.screenshot("panels-3-edges")

    # Pick the comic style, then draw an arrow on the cup's preview.
    s.click("styleTile-comic")
    time.sleep(1)
    s.click("tool-arrow")
    x, y, w, h = s.widget("annotationCanvas")
    s.drag(x + w * 0.25, y + h * 0.25, x + w * 0.6, y + h * 0.55)
    time.sleep(1)
    s.screenshot("panels-4-style-and-arrow")

    # The output folder through its dialog, then both exports.
    s.click("folderButton", scroller="settingsScroll")
    s.choose_in_dialog(out)
    # Captured work not saved yet: the title carries the mark.
    s.focus_window("Visite*")
    s.click("exportButton", scroller="settingsScroll")
    time.sleep(0.5)
    s.key("Down", "Return")
    s.widget("exportProgress")
    s.check_layout("%dx%d screen" % (s.width, s.height), xdriver.WHOLE_WINDOW)
    s.screenshot("panels-5a-export-running")
    finish_export(s, "Visite*", "panels-5-export-merged")
    merged = sorted(glob.glob(os.path.join(out, "*", "*.png")))
    # Made as small as the user can: 900x600 asked, the panes' minimum sizes kept.
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", xdriver.title_pattern("Visite*")],
                         env=s.env, capture_output=True, text=True).stdout.split()
    s.xdotool("windowsize", "--sync", ids[-1], "900", "600")
    time.sleep(1)
    s.focus_window("Visite*")
    s.key("ctrl+shift+e")
    s.widget("exportProgress")
    # Too low for the whole preview panel over the settings' minimum: the preview scrolls, the note below.
    s.check_layout("900x600 window", xdriver.WHOLE_WINDOW, scrolled=("noteEditor",))
    s.screenshot("panels-6a-small-window-export-running")
    x, y, w, h = s.whole("previewScroll")
    s.xdotool("mousemove", "--sync", str(int(x + w - 5)), str(int(y + h / 2)))
    for _ in range(6):
        s.xdotool("click", "5")
    s.check_layout("900x600 window, preview scrolled down", ["noteEditor", "exportButton", "exportProgress"] +
                   ["styleTile-" + t for t in ("none", "sketch", "comic", "poster")])
    s.screenshot("panels-6b-small-window-note-scrolled")
    finish_export(s, "Visite*", "panels-6-export-per-subject")

    # --- what was written
    folders = sorted(os.path.basename(p) for p in glob.glob(os.path.join(out, "*")) if os.path.isdir(p))
    if folders != ["Captures", "Chats & café"]:
        raise Failure("group folders: %s" % folders)
    captures = sorted(os.listdir(os.path.join(out, "Captures")))
    cats = sorted(os.listdir(os.path.join(out, "Chats & café")))
    print("Captures:", captures)
    print("Chats & café:", cats)
    if "Captures.md" not in captures or "Chats & café.md" not in cats:
        raise Failure("a group's Markdown file is missing")
    merged_names = [os.path.basename(p) for p in merged]
    if merged_names != ["Visite_00-00-00-100.png", "Visite_00-00-01-100.png", "Visite_00-00-02-100.png"]:
        raise Failure("merged files: %s" % merged_names)
    per_subject = [n for n in captures + cats if "_s" in n and n.endswith(".png")]
    if not per_subject or not all(n.split("_s")[1][0].isdigit() for n in per_subject):
        raise Failure("per-subject files: %s" % per_subject)
    for p in merged:
        w, h, channels = png_info(p)
        if channels != "srgba" or alpha_at(p, 0, 0) != 0:
            raise Failure("%s: not a subject on transparency (%s, corner alpha %s)" % (p, channels, alpha_at(p, 0, 0)))
    cup = os.path.join(out, "Chats & café", "Visite_00-00-02-100.png")
    cat = os.path.join(out, "Chats & café", "Visite_00-00-01-100.png")
    if red_pixels(cup) < 50:
        raise Failure("the arrow drawn on the cup's frame is not in its export")
    if red_pixels(cat) > 0:
        raise Failure("the cat's frame has red marks it was never given")
    with open(os.path.join(out, "Chats & café", "Chats & café.md")) as f:
        md = f.read()
    print(md)
    if "Chats & café" not in md or "00:01.100" not in md:
        raise Failure("the group's Markdown lacks its title or its times")

    # The work was never saved: quitting asks, and is told not to save.
    if s.quit(answer="discardChangesButton") != 0:
        raise Failure("the application did not end cleanly")


if __name__ == "__main__":
    sys.exit(xdriver.main(run))
