#!/usr/bin/python3
# What a screen reader sees of one process: `atspi_tree.py PID [--own]` prints, as JSON, every
# object of the accessibility tree under that process's application that is showing, with its
# role, name, description and whether it has the focus. With --own, objects of other processes
# (the web processes behind the views) are left out: one whose page is stuck would not answer.
import json
import os
import subprocess
import sys

# The accessibility bus's address as its launcher left it on the X root window: asking the
# launcher itself times out now and then while the machine is busy.
if os.environ.get('DISPLAY') and not os.environ.get('AT_SPI_BUS_ADDRESS'):
    out = subprocess.run(['xprop', '-root', 'AT_SPI_BUS'], capture_output=True, text=True).stdout
    if '"' in out:
        os.environ['AT_SPI_BUS_ADDRESS'] = out.split('"')[1]

import pyatspi  # noqa: E402

pid = int(sys.argv[1])
own = '--own' in sys.argv[2:]
# A process that does not answer costs this much, not the bus's 25 s.
pyatspi.setTimeout(3000, 3000)

found = []


def walk(obj, depth):
    if obj is None or depth > 60 or len(found) > 5000:
        return
    try:
        states = obj.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        entry = {
            'role': obj.getRoleName(),
            'name': obj.name or '',
            'description': obj.description or '',
            'focused': states.contains(pyatspi.STATE_FOCUSED),
            'showing': showing,
        }
        count = obj.childCount
    except Exception:
        return
    if showing or entry['focused'] or entry['role'] in ('frame', 'window', 'menu'):
        found.append(entry)
    for i in range(count):
        try:
            child = obj.getChildAtIndex(i)
            if own and child is not None and child.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(child, depth + 1)


desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    try:
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            walk(app, 0)
    except Exception:
        continue
print(json.dumps(found))
