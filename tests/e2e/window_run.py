"""A user's first session in a project window on a laptop screen, with real keys and clicks under Xvfb: open a
video through the dialog, step with the arrows, play and pause with Space, capture with C, export with the
settings open and every control in sight, scroll the settings with the wheel over a slider, save with Ctrl+S,
check the file; then reopen it, type a note, click the video and capture with C and step with Right, and close
the window: it asks first, Cancel keeps it, Enregistrer writes the file."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import xdriver  # noqa: E402
from xdriver import Failure, wait_for  # noqa: E402


def saved_frames(project):
    with open(project) as f:
        return [fr for g in json.load(f)["groups"] for fr in g["frames"]]


def run(s, work):
    video = os.path.join(work, "Balade.mp4")
    xdriver.make_video(video)
    project = os.path.join(work, "Sortie du jour.tindral")
    out = os.path.join(work, "sortie")
    os.makedirs(out)

    s.start()
    s.focus_window("Tindral")
    s.widget("placeholderOpenButton")
    s.screenshot("window-1-empty")

    # The video dialog: type the path into its file name field.
    s.click("openVideoButton")
    wait_for("the video dialog", lambda: any(w["class"] == "QFileDialog" for w in s.windows()))
    time.sleep(1.5)
    s.screenshot("window-2a-video-dialog")
    s.choose_in_dialog(video)
    s.wait_window("Balade")
    s.focus_window("Balade")
    wait_for("the player", lambda: not s.has_widget("placeholderOpenButton"))
    time.sleep(0.5)
    s.screenshot("window-2-video")

    # Three frames forward, then a capture.
    s.key("Right", "Right", "Right")
    time.sleep(0.3)
    s.key("c")
    # Play for a moment with Space, pause with Space, capture again.
    s.key("space")
    time.sleep(1.2)
    s.key("space")
    time.sleep(0.3)
    s.key("c")
    # One step back, a third capture through the capture button.
    s.key("Left")
    time.sleep(0.3)
    s.click("captureButton")
    time.sleep(1.0)
    s.screenshot("window-3-captures")

    # The window fits the screen; with "Contours" open and an export running every control is in sight.
    window = next(w for w in s.windows() if w["class"] == "ContentView")
    x, y, w, h = window["rect"]
    if x < 0 or y < 0 or x + w > s.width or y + h > s.height:
        raise Failure("the window %s leaves the %dx%d screen" % (window["rect"], s.width, s.height))
    s.click("edgesDisclosure", scroller="settingsScroll")
    wait_for("the edge settings", lambda: s.has_widget("shrinkSlider"))
    s.click("folderButton", scroller="settingsScroll")
    s.choose_in_dialog(out)
    # The captures are not saved yet: the title carries the mark.
    s.focus_window("Balade*")
    s.key("ctrl+e")
    s.widget("exportProgress")
    s.check_layout("%dx%d screen" % (s.width, s.height), xdriver.WHOLE_WINDOW)
    s.screenshot("window-3b-export-running")
    s.wait_window("Export terminé", 240)
    s.focus_window("Export terminé")
    s.key("Escape")
    s.wait_window_gone("Export terminé")
    s.focus_window("Balade*")

    # The wheel over a slider of the scrolling settings scrolls them and leaves the slider alone.
    x, y, w, h = s.reveal("shrinkSlider", "settingsScroll")
    s.xdotool("mousemove", "--sync", str(int(x + w / 2)), str(int(y + h / 2)))
    for button in ("4", "4", "5"):
        s.xdotool("click", button)
        time.sleep(0.1)
    s.fresh()
    if s.whole("shrinkSlider")[1] == y:
        raise Failure("the wheel over a slider did not scroll the settings")

    # Ctrl+S on a never-saved window asks where, proposing the video's name.
    s.key("ctrl+s")
    wait_for("the save dialog", lambda: any(w["class"] == "QFileDialog" for w in s.windows()))
    s.choose_in_dialog(project)
    wait_for("the project file", lambda: os.path.exists(project), 20)
    s.wait_window("Sortie du jour")

    with open(project) as f:
        saved = json.load(f)
    frames = saved["groups"][0]["frames"]
    times = [fr["timeValue"] / fr["timeScale"] for fr in frames]
    if len(frames) != 3:
        raise Failure("expected 3 captured frames, got %d: %s" % (len(frames), times))
    if abs(times[0] - 0.1) > 1e-6:
        raise Failure("the first capture should be three frames in (0.1 s), got %s" % times[0])
    if not times[1] > times[0] + 0.3:
        raise Failure("playing should have moved the playhead: %s" % times)
    # Frame n is shown from n/30 s: one step back shows the frame before the one captured second.
    frame = [int(t * 30 + 1e-9) for t in times]
    if frame[1] - frame[2] != 1:
        raise Failure("one step back should be one frame earlier: %s" % times)
    if saved["videoName"] != "Balade":
        raise Failure("video name " + saved["videoName"])
    if saved["edge"]["shrink"] != 0:
        raise Failure("the wheel moved the shrink slider to %s" % saved["edge"]["shrink"])

    # A second plain save writes in place, without a dialog.
    os.remove(project)
    s.focus_window("Sortie du jour")  # whatever the window manager focused after the dialog
    s.key("ctrl+s")
    wait_for("the project file written again", lambda: os.path.exists(project), 20)
    if any(w["class"] == "QFileDialog" for w in s.windows()):
        raise Failure("a plain save asked again")

    code = s.quit()
    if code != 0:
        raise Failure("exit code %s" % code)

    # The project given on the command line (as the desktop launcher passes it) opens in the first window.
    s.start_with(project)
    s.wait_window("Sortie du jour")
    s.focus_window("Sortie du jour")
    time.sleep(0.5)
    s.screenshot("window-4-reopened")

    # A note for the last frame; a click on the video takes the keyboard back, so C captures and Right steps.
    s.click("noteEditor", scroller="previewScroll")
    s.type("D")
    s.key("eacute")
    s.type("part")
    s.wait_window("Sortie du jour*")
    s.click("playerArea")
    s.key("c", "Right")
    time.sleep(0.3)
    s.key("c")
    time.sleep(0.5)
    s.screenshot("window-4b-note-then-captures")

    # The window manager's close: the window asks before the work goes.
    s.key("alt+F4")
    s.wait_question()
    time.sleep(0.5)
    s.screenshot("window-5-close-question")
    s.answer_question("cancelChangesButton")
    s.wait_window("Sortie du jour*")  # kept, with its work
    if s.proc.poll() is not None:
        raise Failure("the application ended although the close was cancelled")
    if len(saved_frames(project)) != 3:
        raise Failure("the cancelled close wrote the project")
    s.focus_window("Sortie du jour*")
    s.key("alt+F4")
    s.answer_question("saveChangesButton")
    try:
        code = s.proc.wait(20)
    except Exception:
        raise Failure("the window stayed after its work was saved")
    if code != 0:
        raise Failure("exit code after the save and close: %s" % code)
    frames = saved_frames(project)
    times = [fr["timeValue"] / fr["timeScale"] for fr in frames]
    if len(frames) != 5:
        raise Failure("the save on closing should have written 5 frames, the file holds %d: %s" % (len(frames), times))
    if frames[2]["notes"] != "Départ":
        raise Failure("the note typed before the click: %r" % frames[2]["notes"])
    if abs(times[3]) > 1e-6 or abs(times[4] - 1 / 30) > 1e-3:
        raise Failure("C then Right then C should capture at 0 s and one frame later: %s" % times[3:])


if __name__ == "__main__":
    sys.exit(xdriver.main(run))
