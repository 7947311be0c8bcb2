#!/usr/bin/python3
"""How sharp a host draws the window icon, from bench/icon-sizes-hosts' screenshots.

  icon_sizes_sharpness.py icon WINDOW OUT.png   the window's 128 px _NET_WM_ICON picture as a PNG
  icon_sizes_sharpness.py analyse DIR           compares DIR's screenshots with references

Where the icon is drawn is found from the pixels that change between screenshots of different
frames (the preview window, larger than 100 px, is left out). At each such place the square the
host drew is found by trying every side and position around the changes against the reference:
the frame of the moment (the icon read before and after the screenshot) scaled in premultiplied
space to that side by a good filter (Lanczos; the area mean beside it), laid over the host's
background there (the median of the screenshot's pixels where the reference is wholly clear). The
figure is the mean absolute error over the square, in levels of 255, of R, G and B. Writes
DIR/crops-N.png: reference, 128 only, all sizes, enlarged 8 times.
"""
import glob
import os
import sys

import numpy as np
from PIL import Image


def read_icon(window, out):
    from Xlib import X, display

    d = display.Display()
    atom = d.intern_atom("_NET_WM_ICON")
    prop = d.create_resource_object("window", int(window, 0)).get_full_property(
        atom, X.AnyPropertyType, sizehint=1 << 20)
    words = np.array(prop.value, dtype=np.uint32)
    w, h = int(words[0]), int(words[1])
    argb = words[2:2 + w * h].reshape(h, w)
    rgba = np.stack([(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24], axis=-1)
    Image.fromarray(rgba.astype(np.uint8), "RGBA").save(out)


def references(icon, side):
    """The icon at `side`, premultiplied floats, by Lanczos and by the area mean."""
    pre = icon.convert("RGBa")
    out = {}
    for name, method in (("lanczos", Image.LANCZOS), ("area", Image.BOX)):
        out[name] = np.asarray(pre.resize((side, side), method), dtype=np.float64) / 255.0
    return out


def over(ref, crop):
    """ref laid over the background of crop (the median where ref is clear), 0-255 floats."""
    clear = ref[..., 3] < 0.5 / 255
    background = np.median(crop[clear], axis=0) if clear.any() else np.zeros(3)
    return 255.0 * ref[..., :3] + background * (1.0 - ref[..., 3:4]), clear.mean()


def drawn(ref, crop):
    """The reference as the host would draw it over crop's background: grey where the host drew
    grey (GNOME's top bar desaturates the icon: luminance 0.299 R + 0.587 G + 0.114 B)."""
    want, _ = over(ref, crop)
    if np.abs(crop - crop.mean(axis=-1, keepdims=True)).mean() < 1.0:
        want = np.repeat((want @ np.array([0.299, 0.587, 0.114]))[..., None], 3, axis=-1)
    return want


def places(shots, preview):
    """Bounding boxes (x0, y0, x1, y1) of where the screenshots differ, each under 100 px and
    with their middle outside the preview window (x0, y0, x1, y1)."""
    arrays = [np.asarray(Image.open(s).convert("RGB"), dtype=np.int16) for s in shots]
    mask = np.zeros(arrays[0].shape[:2], bool)
    for a in arrays[1:]:
        mask |= np.abs(a - arrays[0]).max(axis=-1) > 8
    # Grown by 3 px, so that one icon's scattered changes join up.
    grown = mask.copy()
    for dy in range(-3, 4):
        for dx in range(-3, 4):
            grown |= np.roll(np.roll(mask, dy, 0), dx, 1)
    seen = np.zeros_like(grown)
    boxes = []
    for y, x in zip(*np.nonzero(grown)):
        if seen[y, x]:
            continue
        stack, ys, xs = [(y, x)], [], []
        seen[y, x] = True
        while stack:
            cy, cx = stack.pop()
            ys.append(cy)
            xs.append(cx)
            for ny, nx in ((cy + 1, cx), (cy - 1, cx), (cy, cx + 1), (cy, cx - 1)):
                if 0 <= ny < grown.shape[0] and 0 <= nx < grown.shape[1] and grown[ny, nx] \
                        and not seen[ny, nx]:
                    seen[ny, nx] = True
                    stack.append((ny, nx))
        box = (min(xs) + 3, min(ys) + 3, max(xs) - 3 + 1, max(ys) - 3 + 1)
        middle = ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)
        inside = preview[0] <= middle[0] < preview[2] and preview[1] <= middle[1] < preview[3]
        if 10 <= box[2] - box[0] <= 100 and 10 <= box[3] - box[1] <= 100 and not inside:
            boxes.append(box)
    return boxes


def fit(shot, icon, box):
    """The side and position of the drawn square about box that best matches the reference."""
    screen = np.asarray(Image.open(shot).convert("RGB"), dtype=np.float64)
    x0, y0, x1, y1 = box
    span = max(x1 - x0, y1 - y0)
    best = None
    for side in range(max(8, span - 2), min(100, span + 14)):
        ref = references(icon, side)["lanczos"]
        for y in range(y1 - side - 1, y0 + 2):
            for x in range(x1 - side - 1, x0 + 2):
                if x < 0 or y < 0 or y + side > screen.shape[0] or x + side > screen.shape[1]:
                    continue
                crop = screen[y:y + side, x:x + side]
                err = np.abs(crop - drawn(ref, crop)).mean()
                if best is None or err < best[0]:
                    best = (err, side, x, y)
    return best


def analyse(folder):
    variants = ("base", "sizes")
    shots = {v: sorted(glob.glob(os.path.join(folder, f"shot-{v}-*.png"))) for v in variants}
    info = {}
    for line in open(os.path.join(folder, "preview-base.txt")):
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
    preview = (x, y, x + int(info["Width"]), y + int(info["Height"]))
    boxes = places(shots["base"], preview)
    print(f"{folder}: {len(boxes)} place(s) where the icon changes: {boxes}")
    for n, box in enumerate(boxes):
        tiles = []
        for v in variants:
            results = []
            for shot in shots[v]:
                # The frame read before the screenshot, or the one after where they differ.
                candidates = [Image.open(shot.replace("shot-", "icon-"))]
                later = shot.replace("shot-", "later-")
                if os.path.exists(later):
                    candidates.append(Image.open(later))
                (err, side, x, y), icon = min(((fit(shot, c, box), c) for c in candidates),
                                              key=lambda pair: pair[0][0])
                screen = np.asarray(Image.open(shot).convert("RGB"), dtype=np.float64)
                crop = screen[y:y + side, x:x + side]
                refs = references(icon, side)
                area = drawn(refs["area"], crop)
                results.append((err, np.abs(crop - area).mean(), side, x, y))
                if len(tiles) < len(variants) + 1 and shot == shots[v][0]:
                    if not tiles:
                        tiles.append(drawn(refs["lanczos"], crop))
                    tiles.append(crop)
            errs = np.array([r[0] for r in results])
            areas = np.array([r[1] for r in results])
            sides = sorted({r[2] for r in results})
            print(f"  place {n} {box} {v:5s}: drawn {sides} px at {results[0][3]},{results[0][4]};"
                  f" error against Lanczos {errs.mean():.1f} ({errs.min():.1f}-{errs.max():.1f}),"
                  f" against the area mean {areas.mean():.1f} ({areas.min():.1f}-{areas.max():.1f})"
                  f" levels, {len(results)} screenshots")
        side = max(t.shape[0] for t in tiles)
        strip = np.zeros((side, side * len(tiles) + 4 * (len(tiles) - 1), 3))
        for i, t in enumerate(tiles):
            strip[:t.shape[0], i * (side + 4):i * (side + 4) + t.shape[1]] = t
        Image.fromarray(np.clip(strip, 0, 255).astype(np.uint8)).resize(
            (strip.shape[1] * 8, strip.shape[0] * 8), Image.NEAREST).save(
                os.path.join(folder, f"crops-{n}.png"))


if __name__ == "__main__":
    if sys.argv[1] == "icon":
        read_icon(sys.argv[2], sys.argv[3])
    else:
        analyse(sys.argv[2])
