"""Quick-look plots of an OI-FITS file: uv coverage, V² (or |V|) against
spatial frequency, closure phase against the spatial frequency of the
triangle's longest baseline, and OI_FLUX spectra.  Points are coloured by
wavelength, spectra by instrument; flagged values are left out.

usage: python3 -m oifits2.plot FILE [-o OUT.png|OUT.pdf]
       (installed as oifits-plot; without -o, FILE's name with .png, here)
"""
import argparse
import os
import sys
import warnings

import numpy as np
from matplotlib.colors import Normalize
from matplotlib.figure import Figure

import oifits2

MEGA = 1e6   # spatial frequencies in Mλ (10⁶ rad⁻¹)
MICRON = 1e6  # wavelengths in µm
CMAP = "viridis"


def _wavelengths(table):
    """The table's channels in m, or None (with a warning) when the file
    does not give them."""
    try:
        return table.wavelengths()
    except (LookupError, ValueError) as e:
        warnings.warn("%s left out: %s" % (table.extname, e))
        return None


def _kept(table, *arrays):
    """Unflagged values where every array is finite."""
    keep = np.ones(np.broadcast(*arrays).shape, bool)
    if table.flag is not None:
        keep &= ~table.flag
    for a in arrays:
        keep &= np.isfinite(a)
    return keep


def _points(ds, extname, column):
    """(x in Mλ, y, λ in µm, unit) of the unflagged values of a column over
    every table of a kind, x the spatial frequency |B|/λ."""
    xs, ys, waves, unit = [], [], [], ""
    for t in ds.tables:
        if t.extname != extname or t.numrec == 0 or _wavelengths(t) is None:
            continue
        x, y = t.frequency() / MEGA, getattr(t, column)
        wave = np.broadcast_to(t.wavelengths() * MICRON, y.shape)
        keep = _kept(t, x, y)
        xs.append(x[keep]), ys.append(y[keep]), waves.append(wave[keep])
        unit = unit or t.unit(column)
    if not xs:
        return None
    return np.concatenate(xs), np.concatenate(ys), np.concatenate(waves), unit


def _uv_points(ds):
    us, vs, waves = [], [], []
    for t in ds.tables:
        if t.extname not in ("OI_VIS", "OI_VIS2", "OI_T3") or t.numrec == 0:
            continue
        if _wavelengths(t) is None:
            continue
        u, v = t.spatial_frequency()
        wave = np.broadcast_to(t.wavelengths() * MICRON, u.shape)
        keep = _kept(t, u, v)
        us.append(u[keep] / MEGA), vs.append(v[keep] / MEGA), waves.append(wave[keep])
    if not us:
        return None
    return np.concatenate(us), np.concatenate(vs), np.concatenate(waves)


def _labelled(text, unit):
    return "%s (%s)" % (text, unit) if unit else text


def _draw_uv(ax, points, norm):
    u, v, wave = points
    ax.scatter(np.concatenate([u, -u]), np.concatenate([v, -v]), s=6,
               c=np.concatenate([wave, wave]), cmap=CMAP, norm=norm,
               rasterized=True)
    ax.set_aspect("equal", adjustable="datalim")
    ax.invert_xaxis()  # east to the left, as on the sky
    ax.set(title="uv coverage", xlabel="u/λ (Mλ), east left", ylabel="v/λ (Mλ)")


def _draw_frequency(ax, points, norm, title, ylabel):
    x, y, wave, unit = points
    ax.scatter(x, y, s=6, c=wave, cmap=CMAP, norm=norm, rasterized=True)
    ax.set(title=title, ylabel=_labelled(ylabel, unit))
    ax.set_xlabel("spatial frequency (Mλ)" if "closure" not in title
                  else "spatial frequency of the longest baseline (Mλ)")
    ax.set_xlim(left=0)


def _draw_flux(ax, ds):
    colours = {}
    unit = ""
    for t in ds.flux:
        if t.numrec == 0 or _wavelengths(t) is None:
            continue
        colour = colours.setdefault(t.insname, "C%d" % (len(colours) % 10))
        wave = t.wavelengths() * MICRON
        flux = np.ma.masked_array(t.fluxdata, ~_kept(t, t.fluxdata))
        order = np.argsort(wave)
        for row in flux:
            ax.plot(wave[order], row[order], color=colour, lw=0.8,
                    marker="." if len(wave) < 3 else None)
        unit = unit or t.unit("fluxdata")
    for name, colour in colours.items():
        ax.plot([], [], color=colour, label=name)
    if colours:
        ax.legend(fontsize="small", title="INSNAME")
    ax.set(title="spectra", xlabel="wavelength (µm)", ylabel=_labelled("flux", unit))
    return bool(colours)


def _panels(ds):
    """The panels with something to show, each (draw(ax, norm), wavelengths)."""
    panels = []
    uv = _uv_points(ds)
    if uv is not None:
        panels.append((lambda ax, norm: _draw_uv(ax, uv, norm), uv[2]))
    vis2 = _points(ds, "OI_VIS2", "vis2data")
    vis = None if vis2 is not None else _points(ds, "OI_VIS", "visamp")
    if vis2 is not None:
        panels.append((lambda ax, norm: _draw_frequency(
            ax, vis2, norm, "squared visibility", "V²"), vis2[2]))
    elif vis is not None:
        panels.append((lambda ax, norm: _draw_frequency(
            ax, vis, norm, "visibility amplitude", "|V|"), vis[2]))
    t3 = _points(ds, "OI_T3", "t3phi")
    if t3 is not None:
        panels.append((lambda ax, norm: _draw_frequency(
            ax, t3, norm, "closure phase", "closure phase"), t3[2]))
    if any(t.numrec for t in ds.flux):
        panels.append((lambda ax, norm: _draw_flux(ax, ds), np.empty(0)))
    return panels


def _norm(waves):
    waves = np.concatenate([np.empty(0)] + [w for w in waves if w.size])
    if not waves.size:
        return Normalize(0, 1)
    low, high = waves.min(), waves.max()
    pad = 0.01 * low if low == high else 0
    return Normalize(low - pad, high + pad)


def _title(ds, name):
    targets = sorted({s for t in ds.target for s in t.target if s})
    shown = ", ".join(targets[:4]) + (" ..." if len(targets) > 4 else "")
    return ": ".join(part for part in (name, shown) if part)


def plot(data, out=None, name=None):
    """A matplotlib Figure of the quick-look panels of a dataset (or of the
    file at the path `data`), written to `out` (.png, .pdf, ...) if given."""
    ds = data if isinstance(data, oifits2.Dataset) else oifits2.read(data)
    if name is None:
        name = os.path.basename(os.fspath(data)) if not isinstance(
            data, oifits2.Dataset) else ""
    panels = _panels(ds)
    columns = min(max(len(panels), 1), 3) if len(panels) != 4 else 2
    rows = -(-max(len(panels), 1) // columns)
    fig = Figure(figsize=(5.5 * columns + 1, 4.5 * rows), layout="constrained")
    axes = fig.subplots(rows, columns, squeeze=False).ravel()
    norm = _norm([w for _, w in panels])
    for ax, (draw, _) in zip(axes, panels):
        draw(ax, norm)
    for ax in axes[len(panels):]:
        ax.set_axis_off()
    if not panels:
        axes[0].text(0.5, 0.5, "no visibilities, closure phases or spectra",
                     ha="center", va="center", transform=axes[0].transAxes)
    if any(w.size for _, w in panels):
        mappable = axes[0].collections[0] if axes[0].collections else None
        if mappable is not None:
            fig.colorbar(mappable, ax=list(axes[:len(panels)]),
                         label="wavelength (µm)", shrink=0.8)
    fig.suptitle(_title(ds, name))
    if out is not None:
        fig.savefig(out, dpi=100)
    return fig


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="oifits plot", description="Quick-look plots of an OI-FITS file.")
    parser.add_argument("file")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the picture to write (.png or .pdf; default: "
                             "FILE's name with .png, in the current folder)")
    args = parser.parse_args(argv)
    out = args.output or os.path.splitext(os.path.basename(args.file))[0] + ".png"
    try:
        plot(args.file, out)
    except (OSError, ValueError) as e:
        print("oifits plot: %s" % e, file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
