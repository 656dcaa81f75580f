#!/usr/bin/python3
"""Reads a virtual USB HID device through libhidtap, end to end through the kernel.

Creates a device through /dev/uhid (vendor 0x1234, product 0x5678, version 0x0100, numbered
6-byte input reports), starts the reader program given as the argument (hidtap_read), sends two
reports, checks the records it prints, then asks it to stop and checks that StopRead ended its
waiting read. Standard library only.

Exit 0: passed. Exit 77: could not run here (the reason is printed). Anything else: failed.
"""
import glob
import os
import selectors
import struct
import subprocess
import sys
import time

UHID_DESTROY = 1
UHID_START = 2
UHID_CREATE2 = 11
UHID_INPUT2 = 12
EVENT_SIZE = 4380  # sizeof(struct uhid_event) in linux/uhid.h
BUS_USB = 0x03
VENDOR, PRODUCT, VERSION = 0x1234, 0x5678, 0x0100

# Vendor page, application collection, Report ID 1, five 8-bit input fields: numbered reports
# of six bytes with the identifier.
DESCRIPTOR = bytes([
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x05, 0x09, 0x01, 0x81, 0x02,
    0xC0,
])

REPORTS = [
    (bytes([0x01, 0x11, 0x22, 0x33, 0x44, 0x55]), "record 44332211 55"),
    (bytes([0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE]), "record ddccbbaa ee"),
]


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def fail(reason):
    print("FAIL: " + reason)
    sys.exit(1)


def event(kind, payload):
    data = struct.pack("<I", kind) + payload
    return data + bytes(EVENT_SIZE - len(data))


def create2():
    return event(UHID_CREATE2, struct.pack(
        "<128s64s64sHHIIII", b"kestrilon hidtap check", b"hidtap/uhid", b"",
        len(DESCRIPTOR), BUS_USB, VENDOR, PRODUCT, VERSION, 0) + DESCRIPTOR)


def input2(report):
    return event(UHID_INPUT2, struct.pack("<H", len(report)) + report)


def hidraw_node():
    """The /dev node of our device's hidraw interface, once the kernel has made it."""
    wanted = "HID_ID=0003:%08X:%08X" % (VENDOR, PRODUCT)
    for folder in sorted(glob.glob("/sys/class/hidraw/hidraw*")):
        try:
            with open(os.path.join(folder, "device", "uevent")) as f:
                if wanted in f.read().split("\n"):
                    node = "/dev/" + os.path.basename(folder)
                    return node if os.path.exists(node) else ""
        except OSError:
            continue
    return None


class Reader:
    def __init__(self, program):
        self.process = subprocess.Popen(
            [program, hex(VENDOR), hex(PRODUCT), hex(VERSION)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def line(self, timeout=10.0):
        end = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.pending += chunk
        text, self.pending = self.pending.split(b"\n", 1)
        return text.decode()

    def expect(self, wanted):
        got = self.line()
        if got != wanted:
            self.process.kill()
            fail("expected %r from the reader, got %r" % (wanted, got))


def main():
    if len(sys.argv) != 2:
        print("usage: uhid_device.py HIDTAP_READ_PROGRAM")
        return 2
    try:
        fd = os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC)
    except OSError as e:
        skip("cannot open /dev/uhid: %s" % e.strerror)
    try:
        os.write(fd, create2())
        node = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            node = hidraw_node()
            if node:
                break
            time.sleep(0.05)
        if node is None:
            skip("the kernel made no hidraw interface for the uhid device (no hidraw support?)")
        if node == "":
            skip("the hidraw interface has no node in /dev (no devtmpfs or udev here)")
        reader = Reader(sys.argv[1])
        reader.expect("opened")
        for report, wanted in REPORTS:
            os.write(fd, input2(report))
            reader.expect(wanted)
        # The reader now waits for a third report: StopRead must end that wait.
        time.sleep(0.2)
        reader.process.stdin.write(b"stop\n")
        reader.process.stdin.flush()
        reader.expect("stop 1")
        reader.expect("read ended")
        reader.expect("closed 1")
        try:
            code = reader.process.wait(10)
        except subprocess.TimeoutExpired:
            reader.process.kill()
            fail("the reader did not end")
        if code != 0:
            fail("the reader ended with %d" % code)
        print("PASS: two records read from %s, the waiting read ended by StopRead" % node)
        return 0
    finally:
        try:
            os.write(fd, event(UHID_DESTROY, b""))
        except OSError:
            pass
        os.close(fd)


if __name__ == "__main__":
    sys.exit(main())
