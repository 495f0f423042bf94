#!/usr/bin/python3
"""The real window as a screen reader hears it, through AT-SPI.

Run inside a private session bus (dbus-run-session); starts its own X server, the accessibility
bus, a loopback stream server and a portable copy of the program, then reads the window with
pyatspi the way a screen reader does. Every wait is bounded and says what it waited for.
Usage: screenreader.py PROGRAM
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

WAIT = 20.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def fatal(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def start_x():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + WAIT
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.endswith(b"\n"):
        fatal("Xvfb gave no display number")
    return server, ":" + number.decode().strip()


def bus_is_up():
    return subprocess.run(
        ["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        timeout=WAIT).returncode == 0


def free_port():
    # A port free on 127.0.0.1 for the program and on 127.0.0.2 for the server.
    for _ in range(50):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            server.bind(("127.0.0.2", port))
        except OSError:
            server.close()
            probe.close()
            continue
        probe.close()
        return server, port
    fatal("no port free on both 127.0.0.1 and 127.0.0.2")


def frame(width, height):
    return struct.pack(">4sHHHH", b"\x23\x54\x26\x66", height, width, 1, 255) + bytes(width * height)


def main():
    if len(sys.argv) != 2:
        fatal("usage: screenreader.py PROGRAM")
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        fatal("no session bus: run under dbus-run-session")
    for tool in ("Xvfb", "dbus-send"):
        if not shutil.which(tool):
            fatal(tool + " is missing: scripts/install-deps.sh --with-tests")
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        fatal("at-spi-bus-launcher is missing: scripts/install-deps.sh --with-tests")

    folder = tempfile.mkdtemp(prefix="vexilo-screenreader-")
    children = []
    try:
        xserver, display = start_x()
        children.append(xserver)
        os.environ["DISPLAY"] = display
        os.environ.pop("QT_QPA_PLATFORM", None)
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        os.environ["NO_AT_BRIDGE"] = "0"
        # Asking for the accessibility bus starts it (the launcher is a service of the session).
        deadline = time.monotonic() + WAIT
        while not bus_is_up():
            if time.monotonic() > deadline:
                fatal("the accessibility bus did not come up")
            time.sleep(0.1)

        server, port = free_port()
        server.settimeout(0.1)
        program = os.path.join(folder, "vexilo")
        shutil.copy(sys.argv[1], program)
        with open(os.path.join(folder, "settings.ini"), "wb") as settings:
            settings.write(b"127.0.0.2\r\n%d\r\n" % port)
        # The serial port COM1 of this copy is a pseudo-terminal.
        master, slave = os.openpty()
        os.symlink(os.ttyname(slave), os.path.join(folder, "com1"))

        import pyatspi
        from gi.repository import GLib

        events = []

        def listen(event):
            events.append((event.type, event.source, event.any_data))

        # Listening before the program starts: it sends only the events that some reader has
        # asked for, and learns of the readers at its start.
        pyatspi.Registry.registerEventListener(
            listen, "object:text-changed:insert", "object:property-change:accessible-name")
        context = GLib.MainContext.default()
        vexilo = subprocess.Popen([program], cwd=folder)
        children.append(vexilo)

        def seen():
            return "; events seen: %r" % [(kind, source.name, data) for kind, source, data in events]

        def wait_for(what, predicate, timeout=WAIT, describe=lambda: ""):
            deadline = time.monotonic() + timeout
            while True:
                while context.iteration(False):
                    pass
                value = predicate()
                if value:
                    return value
                if time.monotonic() > deadline:
                    fatal("timed out after %.0f s waiting for %s%s" % (timeout, what, describe()))
                if vexilo.poll() is not None:
                    fatal("the program ended (status %s) while waiting for %s"
                          % (vexilo.returncode, what))
                time.sleep(0.05)

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for k in range(desktop.childCount):
                app = desktop.getChildAtIndex(k)
                if app is not None and app.name == "vexilo":
                    return app
            return None

        app = wait_for("the program on the accessibility bus", application)
        window = wait_for("the program's window",
                          lambda: app.childCount > 0 and app.getChildAtIndex(0))
        check(window.getRole() == pyatspi.ROLE_FRAME,
              "the window's role is %s, not frame" % window.getRoleName())
        check(window.name == "Vexilo v1.2", "the window is named %r" % window.name)
        controls = wait_for("the window's controls",
                            lambda: window.childCount >= 38 and list(window))

        def text_of(accessible):
            try:
                return accessible.queryText().getText(0, -1)
            except NotImplementedError:
                return None

        # Nothing a reader meets is anonymous: no unnamed separators or fillers.
        for control in controls:
            check(control.getRole() not in (pyatspi.ROLE_SEPARATOR, pyatspi.ROLE_FILLER,
                                             pyatspi.ROLE_PANEL),
                  "%s %r adds noise" % (control.getRoleName(), control.name))
            check(control.name or control.description,
                  "a %s has neither name nor description" % control.getRoleName())

        def by(attribute, value):
            found = [c for c in controls if getattr(c, attribute) == value]
            check(len(found) == 1, "%d controls with %s %r" % (len(found), attribute, value))
            return found[0] if found else None

        # Boxes and buttons keep their names.
        for name in ("Server", "Port", "Stream on", "Stream off", "Pixel width", "Pixel height",
                     "Red", "Green", "Blue", "Speed", "Serial port number", "Serial port on",
                     "Serial port off"):
            by("name", name)

        # Every value label is read by its value, with the caption it belongs to.
        captions = {"Status": None, "Frame width": "Width:", "Frame height": "Height:",
                    "Channels": "Ch:", "Maxval": "MaxVal:", "Frames per second": "FPS:",
                    "Serial port state": "RS232 Stream Output:"}
        values = {}
        for description, caption in captions.items():
            label = by("description", description)
            if label is None:
                continue
            values[description] = label
            check(text_of(label) is not None, "%s offers no text" % description)
            if caption:
                labelled = [r.getTarget(k).name for r in label.getRelationSet()
                            if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                            for k in range(r.getNTargets())]
                check(labelled == [caption],
                      "%s is labelled by %r, not %r" % (description, labelled, caption))
        if len(values) != len(captions):
            fatal("value labels missing")

        def reads(description, expected):
            label = values[description]
            return label.name == expected and text_of(label) == expected

        def announced(description, expected):
            # A reader that keeps the name hears it change; one that reads the text gets the
            # inserted value.
            label = values[description]
            kinds = {kind for kind, source, data in events if source == label and
                     (kind.startswith("object:property-change") or data == expected)}
            return kinds == {"object:text-changed:insert",
                             "object:property-change:accessible-name"}

        check(reads("Serial port state", "off"), "the serial indicator does not read off")

        def press(name):
            button = by("name", name)
            action = button.queryAction()
            names = [action.getName(k) for k in range(action.nActions)]
            check("Press" in names, "%s offers no press action but %r" % (name, names))
            action.doAction(names.index("Press") if "Press" in names else 0)

        # "ON": the first tick shows "Connected", which is heard.
        events.clear()
        press("Stream on")

        def heartbeat():
            try:
                return server.recvfrom(64)
            except socket.timeout:
                return None

        _, peer = wait_for("the first heartbeat", heartbeat)
        wait_for("the status to read Connected", lambda: reads("Status", "Connected"))
        wait_for("the status change to be announced",
                 lambda: announced("Status", "Connected"), 5, seen)

        status = values["Status"]

        def described(expected):
            return status.description == expected

        def now_described():
            return " (it is %r)" % status.description

        # A second sender, from another loopback address and port, before the server's first
        # frame: the status says whose frames those are, its caption unchanged.
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind(("127.0.0.3", 0))
        stranger_hint = "frames from 127.0.0.3:%d are not from the server" % \
            stranger.getsockname()[1]
        stranger.sendto(frame(3, 3), peer)
        wait_for("the status to name the other sender", lambda: described(stranger_hint), 5,
                 now_described)
        check(reads("Status", "Connected"), "the status no longer reads Connected")
        check(not reads("Frame width", "3"), "the other sender's frame was drawn")
        stranger.close()

        # A frame of 12 x 7 pixels: its values are read out of their labels, and the server's
        # frame clears the status description.
        server.sendto(frame(12, 7), peer)
        wait_for("the frame width to read 12", lambda: reads("Frame width", "12"))
        wait_for("the status description to clear", lambda: described(""), 5,
                 now_described)
        check(reads("Frame height", "7"), "the frame height does not read 7")
        check(reads("Channels", "1"), "the channels do not read 1")
        check(reads("Maxval", "255"), "the maxval does not read 255")
        wait_for("frames per second to read 1", lambda: reads("Frames per second", "1"))

        # The serial port opened and closed: the indicator's changes are heard.
        events.clear()
        press("Serial port on")
        wait_for("the serial indicator to read ON", lambda: reads("Serial port state", "ON"))
        wait_for("the serial indicator's change to be announced",
                 lambda: announced("Serial port state", "ON"), 5, seen)
        events.clear()
        press("Serial port off")
        wait_for("the serial indicator to read off", lambda: reads("Serial port state", "off"))
        wait_for("the serial indicator's change to be announced",
                 lambda: announced("Serial port state", "off"), 5, seen)

        # The server silent: from 5 s on the description says for how long, counting up.
        silence = wait_for("the status to tell of 5 s without frames",
                           lambda: status.description.startswith("no frames for ") and
                           status.description, 10, now_described)
        check(silence == "no frames for 5 s", "the silence is first told as %r" % silence)
        wait_for("the silence to count up", lambda: described("no frames for 6 s"), 3,
                 now_described)
        check(reads("Status", "Connected"), "the status no longer reads Connected")

        events.clear()
        press("Stream off")
        wait_for("the status description to clear on OFF", lambda: described(""), 5,
                 now_described)
        wait_for("the status to read Disconnected", lambda: reads("Status", "Disconnected"))
        wait_for("the status change to be announced",
                 lambda: announced("Status", "Disconnected"), 5, seen)
        os.close(master)
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(folder, ignore_errors=True)

    if failures:
        print("%d check(s) failed" % len(failures), flush=True)
        sys.exit(1)
    print("PASS: the window reads as a screen reader needs it", flush=True)


if __name__ == "__main__":
    main()
