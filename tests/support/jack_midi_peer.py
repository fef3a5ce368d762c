#!/usr/bin/python3
"""Another program on the JACK server, for the JACK MIDI tests and benchmark.

Two clients: "<name>-send" with the MIDI output port "out", and "<name>-recv" with the
MIDI input port "in". Files in a folder are the conversation with the test:
  ready        written once both clients are active;
  plan.json    (the test's) [[cycle, frame, [bytes...]], ...]: what to send, cycles
               counted from the first cycle after "go";
  go           (the test's) start sending; the peer removes it when it takes the plan,
               so the next round's "go" can never be mistaken for this one's;
  result.json  written when done: {"period": n, "sent": [[frameTime, [bytes]]...],
               "received": [[frameTime, [bytes]]...]} with frame times on JACK's clock
               (the cycle's first frame plus the event's offset).
  quit         (the test's) end, also before "go".
Sending ends with the plan; the receiving client listens `--listen` more cycles. Once
result.json is there, another round can start with a new plan and "go".
"""
import argparse
import json
import os
import threading
import time

import jack

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("--name", default="peer")
parser.add_argument("--listen", type=int, default=20)
args = parser.parse_args()

folder = args.folder
sender = jack.Client(args.name + "-send", no_start_server=True)
receiver = jack.Client(args.name + "-recv", no_start_server=True)
out_port = sender.midi_outports.register("out")
in_port = receiver.midi_inports.register("in")

state = {"go": False, "cycle": 0, "plan": [], "sent": [], "received": [], "done_at": None}
lock = threading.Lock()


@sender.set_process_callback
def send(frames):
    out_port.clear_buffer()
    if not state["go"]:
        return
    cycle = state["cycle"]
    start = sender.last_frame_time
    for c, frame, data in state["plan"]:
        if c == cycle:
            out_port.write_midi_event(frame, bytes(data))
            state["sent"].append([start + frame, data])
    state["cycle"] = cycle + 1


@receiver.set_process_callback
def receive(frames):
    start = receiver.last_frame_time
    for offset, data in in_port.incoming_midi_events():
        state["received"].append([start + offset, list(bytes(data))])


def path(name):
    return os.path.join(folder, name)


def wait_for(condition):
    while not condition():
        if os.path.exists(path("quit")):
            raise SystemExit(0)
        time.sleep(0.01)


with sender, receiver:
    open(path("ready"), "w").close()
    while True:
        wait_for(lambda: os.path.exists(path("go")))

        with open(path("plan.json")) as f:
            plan = json.load(f)
        os.remove(path("go"))
        last_cycle = max([c for c, _, _ in plan] + [0])
        state.update(plan=plan, cycle=0, sent=[], received=[])
        state["go"] = True

        wait_for(lambda: state["cycle"] > last_cycle + args.listen)
        state["go"] = False

        result = {"period": sender.blocksize, "sent": state["sent"], "received": state["received"]}
        with open(path("result.json.part"), "w") as f:
            json.dump(result, f)
        os.rename(path("result.json.part"), path("result.json"))
