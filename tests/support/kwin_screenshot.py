#!/usr/bin/python3
# KWin's output as it shows it, asked of KWin's ScreenShot2 interface on the
# session bus, written to standard output as a PPM picture, as grim writes
# sway's. KWin writes the pixels into a pipe that the call hands it.

import os
import sys

import dbus

bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
reader, writer = os.pipe()
screenshot = bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
# Typed, so that where KWin has no such object the call says so, not that
# dbus-python cannot guess the signature of an empty dictionary.
options = dbus.Dictionary({}, signature="sv")
said = screenshot.CaptureActiveScreen(options, dbus.types.UnixFd(writer), dbus_interface="org.kde.KWin.ScreenShot2")
os.close(writer)
pixels = bytearray()
while chunk := os.read(reader, 1 << 20):
    pixels += chunk

width, height, stride = int(said["width"]), int(said["height"]), int(said["stride"])
# QImage's ARGB32 and RGB32: a 32-bit 0xAARRGGBB a pixel, little-endian here.
if said.get("type") != "raw" or int(said["format"]) not in (4, 5, 6) or len(pixels) < stride * height:
    sys.exit(f"kwin_screenshot: not a picture of 32-bit pixels: {dict(said)}, {len(pixels)} bytes")
rgb = bytearray(width * height * 3)
for y in range(height):
    row = pixels[y * stride : y * stride + width * 4]
    rgb[y * width * 3 : (y + 1) * width * 3 : 3] = row[2::4]
    rgb[y * width * 3 + 1 : (y + 1) * width * 3 : 3] = row[1::4]
    rgb[y * width * 3 + 2 : (y + 1) * width * 3 : 3] = row[0::4]
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (width, height) + rgb)
