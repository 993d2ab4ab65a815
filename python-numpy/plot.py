"""Quick-look plots of an OI-FITS file: one section of panels per target
and instrument (INSNAME), each with the uv coverage, V² against spatial
frequency and against wavelength, |V| (or correlated flux), visibility
phase, closure phase and triple amplitude, and OI_FLUX spectra, as far as
the file holds them.  Points carry error bars and are coloured by baseline
(closure quantities by triangle, spectra by station), named by OI_ARRAY's
STA_NAME; flagged values are left out.  Axis limits follow the bulk of the
values: points far outside it are drawn as ▲/▼ on the axis edge, with a note.

usage: python3 -m oifits2.plot FILE [-o OUT.png|OUT.pdf]
       (installed as oifits-plot; without -o, FILE's name with .png, here)

plot() returns one Figure with a section per (target, INSNAME); a .pdf gets
one page per section (figures() gives those pages as Figures).
"""
import argparse
import os
import sys
import warnings
from collections import namedtuple
from functools import partial

import numpy as np
from matplotlib import colormaps
from matplotlib.container import ErrorbarContainer
from matplotlib.figure import Figure
from matplotlib.legend import Legend
from matplotlib.lines import Line2D

import oifits2

MEGA = 1e6    # spatial frequencies in Mλ (10⁶ rad⁻¹)
MICRON = 1e6  # wavelengths in µm
COLUMNS = 3   # panels per row of a section
PANEL_SIZE = (4.6, 3.4)  # inches
ROW_SPACE = 0.15  # inches between rows of panels
TRIMMED = 2       # percent of the values at each end that do not set the limits
MARKERS = "os^Dv<>"
FEW_POINTS = 300  # up to which points and error bars are drawn larger, and
                  # in a PDF as lines; more as pixels, to keep it small and quick
RASTERIZED = 2.1  # the zorder below which an Axes draws pixels: the data's
FREQUENCY_LABEL = "spatial frequency (Mλ)"
LONGEST_LABEL = "spatial frequency of the longest baseline (Mλ)"
WAVELENGTH_LABEL = "wavelength (µm)"

# The quantities drawn, each on a panel per axis of `axes`: "frequency",
# spatial frequency; "wavelength", wavelength, for several channels only;
# "spectral", wavelength for several channels and spatial frequency for one.
# unit: the standard's, written for any spelling of it and for no TUNIT.
Quantity = namedtuple("Quantity", "kind column error title label unit axes")
QUANTITIES = (
    Quantity("OI_VIS2", "vis2data", "vis2err", "squared visibility", "V²", None,
             ("frequency", "wavelength")),
    Quantity("OI_VIS", "visamp", "visamperr", "visibility amplitude", "|V|", None,
             ("frequency",)),
    Quantity("OI_VIS", "visphi", "visphierr", "visibility phase", "phase", "deg",
             ("spectral",)),
    Quantity("OI_T3", "t3phi", "t3phierr", "closure phase", "closure phase", "deg",
             ("frequency",)),
    Quantity("OI_T3", "t3amp", "t3amperr", "triple amplitude", "|T3|", None,
             ("frequency",)),
)
# The tables drawn, with the columns their places in the uv plane need.
COORDINATES = {"OI_VIS": ("ucoord", "vcoord"), "OI_VIS2": ("ucoord", "vcoord"),
               "OI_T3": ("u1coord", "v1coord", "u2coord", "v2coord"), "OI_FLUX": ()}
SPELLINGS = {"deg": ("deg", "degree", "degrees")}
# What VISAMP and VISPHI hold, by AMPTYP and PHITYP.
AMPLITUDE_LABELS = {"correlated flux": "correlated flux", "differential": "differential |V|"}
PHASE_LABELS = {"differential": "differential phase"}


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


def _unit(table, quantity):
    unit = table.unit(quantity.column).strip()
    if quantity.unit and unit.lower() in ("",) + SPELLINGS[quantity.unit]:
        return quantity.unit
    return unit


def _label(table, quantity):
    if quantity.column == "visamp":
        return AMPLITUDE_LABELS.get((table.amptyp or "").strip(), quantity.label)
    if quantity.column == "visphi":
        return PHASE_LABELS.get((table.phityp or "").strip(), quantity.label)
    return quantity.label


def _row_stations(table):
    """Each row's station names, (numrec, stations): OI_ARRAY's STA_NAME,
    the STA_INDEX of a station the file does not name; None without
    STA_INDEX."""
    if table.sta_index is None:
        return None
    array = table.dataset.lookup_array(table.arrname or "")
    names = {} if array is None else {
        i: name.strip() for i, name in zip(array.sta_index.tolist(), array.sta_name)}
    indexes = np.atleast_2d(table.sta_index.T).T
    return np.array([[names.get(i) or str(i) for i in row] for row in indexes.tolist()],
                    dtype=object).reshape(indexes.shape)


def _joined(stations):
    """'A0-B2' for each row of station names."""
    return np.array(["-".join(row) for row in stations])


def _target_names(ds, table):
    """Each row's TARGET, or 'TARGET_ID n' when OI_TARGET names none."""
    if table.target_id is None:  # a partial read
        return np.full(table.numrec, "no TARGET_ID")
    names = {}
    for i in np.unique(table.target_id).tolist():
        table_row = ds.lookup_target(i)
        column = table_row[0].target if table_row else None  # None: a partial read
        name = column[table_row[1]].strip() if column is not None else ""
        names[i] = name or "TARGET_ID %d" % i
    return np.array([names[i] for i in table.target_id.tolist()])


class Series:
    """The kept values of one quantity in one section, with their spatial
    frequency (Mλ), wavelength (µm), error and baseline or triangle."""
    FIELDS = ("freq", "wave", "y", "err", "key")

    def __init__(self, label, unit):
        self.label, self.unit = label, unit
        self.parts = {f: [] for f in self.FIELDS}

    def add(self, **values):
        for f in self.FIELDS:
            self.parts[f].append(values[f])

    def done(self):
        for f in self.FIELDS:
            setattr(self, f, np.concatenate(self.parts[f]))
        del self.parts
        return self


class Section:
    """What one (target, INSNAME) shows."""

    def __init__(self, target, insname):
        self.target, self.insname = target, insname
        self.series = {}   # column: Series
        self.uv = []       # (u, v in Mλ, baseline, EXTNAME)
        self.flux = []     # (λ, flux, error, station or None, unit)
        self.nwave = 0

    @property
    def title(self):
        return "%s — %s" % (self.target, self.insname or "no INSNAME")


def _rows_by_section(ds, table, sections):
    """(section, rows) of each (target, INSNAME) the table's rows belong to."""
    targets = _target_names(ds, table)
    for target in dict.fromkeys(targets.tolist()):
        key = (target, table.insname or "")
        if key not in sections:
            sections[key] = Section(*key)
        sections[key].nwave = max(sections[key].nwave, table.nwave)
        yield sections[key], targets == target


def _add_values(table, section, rows, labels):
    wave = np.broadcast_to(table.wavelengths() * MICRON, (table.numrec, table.nwave))
    freq = table.frequency() / MEGA
    keys = np.broadcast_to(labels[:, np.newaxis], freq.shape)
    for q in QUANTITIES:
        y = getattr(table, q.column) if q.kind == table.extname else None
        if y is None:
            continue
        err = getattr(table, q.error)
        err = np.full(y.shape, np.nan) if err is None else np.where(err >= 0, err, np.nan)
        keep = _kept(table, freq, y) & rows[:, np.newaxis]
        if not keep.any():
            continue
        series = section.series.get(q.column)
        if series is None:
            series = section.series[q.column] = Series(_label(table, q), _unit(table, q))
        series.add(freq=freq[keep], wave=wave[keep], y=y[keep], err=err[keep],
                   key=keys[keep])


def _add_uv(table, section, rows, stations):
    u, v = table.spatial_frequency()
    if table.extname == "OI_T3":  # the triangle's baselines AB, BC and AC
        pairs = [_joined(stations[:, p]) for p in ([0, 1], [1, 2], [0, 2])]
    else:
        u, v, pairs = u[np.newaxis], v[np.newaxis], [_joined(stations)]
    for uu, vv, names in zip(u, v, pairs):
        keep = _kept(table, uu, vv) & rows[:, np.newaxis]
        keys = np.broadcast_to(names[:, np.newaxis], uu.shape)
        section.uv.append((uu[keep] / MEGA, vv[keep] / MEGA, keys[keep], table.extname))


def _add_flux(table, section, rows, stations):
    if table.fluxdata is None:  # a partial read
        return
    wave = table.wavelengths() * MICRON
    unit = table.unit("fluxdata").strip()
    err = table.fluxerr
    for row in np.flatnonzero(rows):
        keep = _kept(table, table.fluxdata)[row]
        if keep.any():
            e = None if err is None else np.where(err[row] >= 0, err[row], np.nan)[keep]
            section.flux.append((wave[keep], table.fluxdata[row][keep], e,
                                 None if stations is None else stations[row, 0], unit))


def _sections(ds):
    """The sections of a dataset, in the order the file first names them."""
    sections = {}
    for table in ds.tables:
        if table.extname not in COORDINATES or table.numrec == 0:
            continue
        missing = [c.upper() for c in COORDINATES[table.extname] if getattr(table, c) is None]
        if missing:  # a partial read
            warnings.warn("%s left out: no %s" % (table.extname, ", ".join(missing)))
            continue
        if _wavelengths(table) is None:
            continue
        stations = _row_stations(table)
        for section, rows in _rows_by_section(ds, table, sections):
            if table.extname == "OI_FLUX":
                _add_flux(table, section, rows, stations)
                continue
            if stations is None:  # a partial read without STA_INDEX
                stations = np.full((table.numrec, 3 if table.extname == "OI_T3" else 2), "?")
            _add_values(table, section, rows, _joined(stations))
            _add_uv(table, section, rows, stations)
    for section in sections.values():
        for series in section.series.values():
            series.done()
        # OI_T3's baselines only where no OI_VIS or OI_VIS2 gives them
        if any(kind != "OI_T3" for *_, kind in section.uv):
            section.uv = [p for p in section.uv if p[3] != "OI_T3"]
    return [s for s in sections.values() if s.series or s.flux or s.uv]


def _styles(keys):
    """A colour and marker for each key, in sorted order."""
    palette = colormaps["tab10" if len(keys) <= 10 else "tab20"].colors
    return {k: (palette[i % len(palette)], MARKERS[i // len(palette) % len(MARKERS)])
            for i, k in enumerate(sorted(keys))}


def _robust_limits(values):
    """(low, high) showing the bulk of the values: their range without the
    2% highest and the 2% lowest (from 10 values on), widened by as much
    again on each side (at least by a tenth of its size), shrunk to the
    values inside, with a 5% margin.  A few wild values then do not flatten
    the rest."""
    ordered = np.sort(values)
    trim = -(-len(ordered) * TRIMMED // 100) if len(ordered) >= 10 else 0
    low, high = ordered[trim], ordered[-1 - trim]
    widen = max(high - low, 0.1 * max(abs(low), abs(high)))
    inside = ordered[(ordered >= low - widen) & (ordered <= high + widen)]
    low, high = inside[0], inside[-1]
    pad = 0.05 * (high - low) or 0.05 * abs(high) or 0.5
    return low - pad, high + pad


def _mark_outside(ax, x, y, colours, limits):
    """Draws the values beyond the limits as ▲/▼ on the edge; how many."""
    for sign, edge, marker in ((-1, limits[0], "v"), (1, limits[1], "^")):
        out = (y - edge) * sign > 0
        if out.any():
            ax.scatter(x[out], np.full(out.sum(), edge), marker=marker, s=28,
                       c=[colours[i] for i in np.flatnonzero(out)], clip_on=False,
                       zorder=3, edgecolors="none")
    return int(((y < limits[0]) | (y > limits[1])).sum())


def _limit(ax, x, y, colours, limits):
    """Sets the y limits, marks the values beyond them and notes how many."""
    ax.set_ylim(*limits)
    outside = _mark_outside(ax, x, y, colours, limits)
    if outside:
        ax.text(0.02, 0.97, "%d point%s outside, ▲▼ on the edge" % (
            outside, "s" * (outside != 1)), transform=ax.transAxes, va="top",
            fontsize="x-small", bbox=dict(fc="white", ec="none", alpha=0.7))


def _labelled(text, unit):
    return "%s (%s)" % (text, unit) if unit else text


def _errorbar(ax, x, y, err, colour, marker, few, label):
    """What Axes.errorbar draws, in an ErrorbarContainer as it makes, but
    the bars one line broken by NaN: a path per bar is slow for 10⁵ bars."""
    points, = ax.plot(x, y, marker, color=colour, ms=4 if few else 2, ls="none",
                      alpha=0.9, label=label)
    ends = np.column_stack([y - err, y + err, np.full(len(y), np.nan)]).ravel()
    bars, = ax.plot(np.repeat(x, 3), ends, color=colour, lw=0.6 if few else 0.4,
                    alpha=0.9)
    ax.add_container(ErrorbarContainer((points, (), (bars,)), label=label,
                                       has_yerr=bool(np.isfinite(err).any())))


def _draw_series(ax, series, x, styles, title, xlabel):
    """Error bars of the values inside the robust limits, by key."""
    limits = _robust_limits(series.y)
    inside = (series.y >= limits[0]) & (series.y <= limits[1])
    few = inside.sum() <= FEW_POINTS
    if not few:
        ax.set_rasterization_zorder(RASTERIZED)
    for key in np.unique(series.key):
        mine = (series.key == key) & inside
        colour, marker = styles[key]
        _errorbar(ax, x[mine], series.y[mine], series.err[mine], colour, marker, few, key)
    _limit(ax, x, series.y, [styles[k][0] for k in series.key], limits)
    ax.set(title=title, xlabel=xlabel, ylabel=_labelled(series.label, series.unit))


def _draw_uv(ax, section, styles):
    if sum(len(u) for u, *_ in section.uv) > FEW_POINTS:
        ax.set_rasterization_zorder(RASTERIZED)
    for u, v, keys, _ in section.uv:
        for key in np.unique(keys):
            mine = keys == key
            colour, marker = styles[key]
            ax.plot(np.concatenate([u[mine], -u[mine]]), np.concatenate([v[mine], -v[mine]]),
                    marker, color=colour, ms=3, ls="none")
    ax.set_aspect("equal", adjustable="datalim")
    ax.invert_xaxis()  # east to the left, as on the sky
    ax.set(title="uv coverage", xlabel="u/λ (Mλ), east left", ylabel="v/λ (Mλ)")


def _draw_flux(ax, section):
    styles = _styles({s or "" for *_, s, _ in section.flux})
    for wave, flux, err, station, _ in section.flux:
        order = np.argsort(wave)
        colour = styles[station or ""][0]
        ax.plot(wave[order], flux[order], color=colour, lw=0.8,
                marker="." if len(wave) < 3 else None)
        if err is not None:
            ax.fill_between(wave[order], (flux - err)[order], (flux + err)[order],
                            color=colour, alpha=0.2, lw=0)
    if len(styles) > 1 or "" not in styles:
        ax.legend([Line2D([], [], color=styles[s][0]) for s in sorted(styles)],
                  sorted(styles), title="station", fontsize="small")
    x = np.concatenate([w for w, *_ in section.flux])
    y = np.concatenate([f for _, f, *_ in section.flux])
    colours = [styles[s or ""][0] for _, f, _, s, _ in section.flux for _ in f]
    _limit(ax, x, y, colours, _robust_limits(y))
    unit = next((u for *_, u in section.flux if u), "")
    ax.set(title="spectra", xlabel=WAVELENGTH_LABEL, ylabel=_labelled("flux", unit))


def _draw_legends(ax, legends):
    """Legends of (styles, title) side by side on an Axes of their own."""
    ax.set_axis_off()
    for i, (styles, title) in enumerate(legends):
        keys = sorted(styles)
        where = (dict(loc="center") if len(legends) == 1 else
                 dict(loc="center right" if i == 0 else "center left",
                      bbox_to_anchor=(0.48 if i == 0 else 0.52, 0.5)))
        ax.add_artist(Legend(
            ax, [Line2D([], [], color=styles[k][0], marker=styles[k][1], ls="none")
             for k in keys], keys, title=title, fontsize="small", frameon=False,
            ncol=-(-len(keys) // 8), handletextpad=0.2, columnspacing=0.8, **where))


def _panels(section):
    """The section's panels, each a function drawing into an Axes."""
    baselines = set().union(*(k for _, _, k, _ in section.uv), *(
        section.series[c].key for c in ("vis2data", "visamp", "visphi")
        if c in section.series))
    triangles = set().union(*(section.series[c].key for c in ("t3phi", "t3amp")
                              if c in section.series))
    base, tri = _styles(baselines), _styles(triangles)
    panels = []
    if section.uv:
        panels.append(partial(_draw_uv, section=section, styles=base))
    for q in QUANTITIES:
        series = section.series.get(q.column)
        styles = tri if q.kind == "OI_T3" else base
        for axis in q.axes if series is not None else ():
            if axis == "wavelength" and section.nwave < 2:
                continue
            spectral = axis == "wavelength" or (axis == "spectral" and section.nwave > 1)
            title = q.title + (" against wavelength" if axis == "wavelength" else "")
            xlabel = (WAVELENGTH_LABEL if spectral else
                      LONGEST_LABEL if q.kind == "OI_T3" else FREQUENCY_LABEL)
            panels.append(partial(_draw_series, series=series,
                                  x=series.wave if spectral else series.freq,
                                  styles=styles, title=title, xlabel=xlabel))
    if section.flux:
        panels.append(partial(_draw_flux, section=section))
    legends = [(styles, title) for styles, title in ((base, "baseline"), (tri, "triangle"))
               if styles]
    if legends:
        panels.append(partial(_draw_legends, legends=legends))
    return panels


def _grid(count):
    columns = min(max(count, 1), COLUMNS)
    return -(-max(count, 1) // columns), columns


def _draw_section(container, panels, title):
    rows, columns = _grid(len(panels))
    axes = container.subplots(rows, columns, squeeze=False).ravel()
    for ax, draw in zip(axes, panels):
        draw(ax)
    for ax in axes[len(panels):]:
        ax.set_axis_off()
    container.suptitle(title)


def _size(grids):
    """Figure size (inches) for sections of (rows, columns) panels."""
    return (PANEL_SIZE[0] * max(c for _, c in grids) + 0.4,
            sum(PANEL_SIZE[1] * r + 0.5 for r, _ in grids))


def _empty(name):
    fig = Figure(figsize=(6, 4), layout="constrained")
    ax = fig.subplots()
    ax.set_axis_off()
    ax.text(0.5, 0.5, "no visibilities, closure phases or spectra",
            ha="center", va="center", transform=ax.transAxes)
    fig.suptitle(name)
    return fig


def _dataset(data, name):
    if isinstance(data, oifits2.Dataset):
        return data, name or ""
    return oifits2.read(data), name if name is not None else os.path.basename(os.fspath(data))


def figures(data, name=None):
    """One Figure per (target, INSNAME) of a dataset (or of the file at
    the path `data`), each titled with its name, target and INSNAME."""
    ds, name = _dataset(data, name)
    sections = _sections(ds)
    if not sections:
        return [_empty(name)]
    figs = []
    for section in sections:
        panels = _panels(section)
        fig = Figure(figsize=_size([_grid(len(panels))]), layout="constrained")
        _draw_section(fig, panels, ": ".join(p for p in (name, section.title) if p))
        figs.append(fig)
    return figs


def plot(data, out=None, name=None):
    """A matplotlib Figure of the quick-look panels of a dataset (or of the
    file at the path `data`): one titled section per (target, INSNAME),
    stacked.  Written to `out` if given: a .pdf gets one page per section,
    other formats (.png, .svg, ...) the whole Figure."""
    ds, name = _dataset(data, name)
    sections = _sections(ds)
    if not sections:
        fig = _empty(name)
    else:
        panels = [_panels(s) for s in sections]
        grids = [_grid(len(p)) for p in panels]
        fig = Figure(figsize=_size(grids), layout="constrained")
        # the space between rows is a fraction of the whole figure's height
        fig.get_layout_engine().set(hspace=ROW_SPACE / fig.get_figheight())
        subfigs = fig.subfigures(len(sections), 1, squeeze=False, height_ratios=[
            PANEL_SIZE[1] * rows + 0.5 for rows, _ in grids]).ravel()
        for sub, section, drawers in zip(subfigs, sections, panels):
            _draw_section(sub, drawers, section.title)
        if name:
            fig.suptitle(name, fontweight="bold")
    if out is not None:
        _write(fig, ds, name, out)
    return fig


def _write(fig, ds, name, out):
    """A .pdf gets a page per section; any other file (or file object) the
    Figure."""
    if not (isinstance(out, (str, bytes, os.PathLike))
            and os.fsdecode(out).lower().endswith(".pdf")):
        fig.savefig(out, dpi=100)
        return
    from matplotlib.backends.backend_pdf import PdfPages
    with PdfPages(out) as pdf:
        for page in figures(ds, name):
            pdf.savefig(page, dpi=150)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="oifits plot", description="Quick-look plots of an OI-FITS file.")
    parser.add_argument("file")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the picture to write (.png or .pdf, a page per target "
                             "and instrument; default: FILE's name with .png, in "
                             "the current folder)")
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
