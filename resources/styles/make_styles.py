#!/usr/bin/env python3
"""Writes the shipped .Style files (Qt style sheets) from one layout and a
palette per theme. Run it after changing the layout or a palette; the files it
writes are committed, so building does not need Python."""
import os

LAYOUT = """/* {title} - a Quillon Vantelo style. {blurb} */

QWidget {{
    background-color: {window};
    color: {text};
    selection-background-color: {selection};
    selection-color: {selection_text};
}}
QWidget:disabled {{
    color: {disabled};
}}
QMainWindow, QDialog {{
    background-color: {window};
}}
/* The video view is black in every style. */
QWidget#MediaPlayerControl1 {{
    background-color: #000000;
}}
QMainWindow::separator, QSplitter::handle {{
    background-color: {border};
    width: 6px;
    height: 6px;
}}
QSplitter::handle:hover {{
    background-color: {accent};
}}

/* Tool bars and their buttons */
QToolBar {{
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {bar_top}, stop:1 {bar_bottom});
    border: none;
    border-bottom: 1px solid {border};
    padding: 3px;
    spacing: 4px;
}}
QToolBar > QWidget {{
    background-color: transparent;
}}
QToolBar QComboBox, QToolBar QLineEdit, QToolBar QSpinBox {{
    background-color: {base};
}}
QToolBar::separator {{
    background-color: {border};
    width: 1px;
    margin: 4px 6px;
}}
QToolButton {{
    background-color: transparent;
    color: {bar_text};
    border: 1px solid transparent;
    border-radius: {radius}px;
    padding: 4px 8px;
}}
QToolButton:hover {{
    background-color: {button_hover};
    border-color: {border};
}}
QToolButton:pressed, QToolButton:checked {{
    background-color: {button_pressed};
    border-color: {accent};
}}
QToolButton::menu-indicator {{
    subcontrol-position: bottom right;
    width: 8px;
}}

/* Push buttons */
QPushButton {{
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {button_top}, stop:1 {button});
    color: {button_text};
    border: 1px solid {border};
    border-radius: {radius}px;
    padding: 3px 6px;
    min-height: 18px;
}}
QPushButton:hover {{
    background: {button_hover};
    border-color: {accent};
}}
QPushButton:pressed, QPushButton:checked {{
    background: {button_pressed};
}}
QPushButton:default {{
    border: 2px solid {accent};
}}
QPushButton:disabled {{
    background: {base_alt};
    color: {disabled};
    border-color: {border};
}}

/* Text entry, combos and spin boxes */
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QDateTimeEdit, QComboBox {{
    background-color: {base};
    color: {text};
    border: 1px solid {border};
    border-radius: {radius}px;
    padding: 3px 5px;
}}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,
QComboBox:focus {{
    border: 1px solid {accent};
}}
QComboBox QAbstractItemView {{
    background-color: {base};
    color: {text};
    border: 1px solid {accent};
    selection-background-color: {selection};
    selection-color: {selection_text};
}}
/* Tabs */
QTabWidget::pane {{
    background-color: {panel};
    border: 1px solid {border};
    border-radius: {radius}px;
}}
QTabBar::tab {{
    background-color: {tab};
    color: {tab_text};
    border: 1px solid {border};
    padding: 5px 12px;
    min-height: 18px;
    margin: 0px 1px;
}}
QTabBar::tab:bottom {{
    border-top: none;
    border-bottom-left-radius: {radius}px;
    border-bottom-right-radius: {radius}px;
}}
QTabBar::tab:top {{
    border-bottom: none;
    border-top-left-radius: {radius}px;
    border-top-right-radius: {radius}px;
}}
QTabBar::tab:selected {{
    background-color: {tab_selected};
    color: {tab_selected_text};
}}
QTabBar::tab:hover:!selected {{
    background-color: {button_hover};
}}

/* Group boxes */
QGroupBox {{
    background-color: {panel};
    border: 1px solid {border};
    border-radius: {radius}px;
    margin-top: 14px;
    padding-top: 6px;
}}
QGroupBox::title {{
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0px 4px;
    color: {accent_text_on_window};
}}

/* Check and radio boxes */
QCheckBox, QRadioButton {{
    background-color: transparent;
    spacing: 6px;
}}
QCheckBox::indicator, QRadioButton::indicator {{
    width: 14px;
    height: 14px;
    background-color: {base};
    border: 1px solid {border};
}}
QCheckBox::indicator {{
    border-radius: 3px;
}}
QRadioButton::indicator {{
    border-radius: 7px;
}}
QCheckBox::indicator:checked, QRadioButton::indicator:checked {{
    background-color: {accent};
    border-color: {accent};
}}
QCheckBox::indicator:hover, QRadioButton::indicator:hover {{
    border-color: {accent};
}}

/* Sliders (position and volume) and the progress bar */
QSlider {{
    background-color: transparent;
}}
QSlider::groove:horizontal {{
    height: 6px;
    background-color: {groove};
    border-radius: 3px;
}}
QSlider::groove:vertical {{
    width: 6px;
    background-color: {groove};
    border-radius: 3px;
}}
QSlider::sub-page:horizontal {{
    background-color: {accent};
    border-radius: 3px;
}}
QSlider::add-page:vertical {{
    background-color: {accent};
    border-radius: 3px;
}}
QSlider::handle:horizontal, QSlider::handle:vertical {{
    background-color: {handle};
    border: 1px solid {border};
    width: 14px;
    height: 14px;
    margin: -5px;
    border-radius: 7px;
}}
QSlider::handle:hover {{
    background-color: {accent};
}}
QProgressBar {{
    background-color: {groove};
    color: {text};
    border: 1px solid {border};
    border-radius: {radius}px;
    text-align: center;
    max-height: 10px;
}}
QProgressBar::chunk {{
    background-color: {accent};
    border-radius: {radius}px;
}}

/* Lists, tiles, trees and the history grids */
QListView, QListWidget, QTreeView, QTableView {{
    background-color: {base};
    alternate-background-color: {base_alt};
    color: {text};
    border: 1px solid {border};
    border-radius: {radius}px;
    gridline-color: {border};
    outline: none;
}}
QListView::item, QTreeView::item {{
    padding: 2px;
}}
QListView::item:hover, QTreeView::item:hover, QTableView::item:hover {{
    background-color: {hover_row};
}}
QListView::item:selected, QTreeView::item:selected, QTableView::item:selected {{
    background-color: {selection};
    color: {selection_text};
}}
QHeaderView {{
    background-color: {header};
}}
QHeaderView::section {{
    background-color: {header};
    color: {header_text};
    border: none;
    border-right: 1px solid {border};
    border-bottom: 1px solid {border};
    padding: 4px 6px;
}}
QTableCornerButton::section {{
    background-color: {header};
    border: none;
}}

/* Scroll bars */
QScrollBar:vertical {{
    background-color: {window};
    width: 12px;
    margin: 0px;
}}
QScrollBar:horizontal {{
    background-color: {window};
    height: 12px;
    margin: 0px;
}}
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {{
    background-color: {scroll};
    border-radius: 5px;
    min-height: 24px;
    min-width: 24px;
    margin: 2px;
}}
QScrollBar::handle:hover {{
    background-color: {accent};
}}
QScrollBar::add-line, QScrollBar::sub-line {{
    width: 0px;
    height: 0px;
}}
QScrollBar::add-page, QScrollBar::sub-page {{
    background: none;
}}

/* Menus */
QMenuBar, QMenu {{
    background-color: {base};
    color: {text};
    border: 1px solid {border};
}}
QMenu::item {{
    padding: 5px 24px 5px 20px;
}}
QMenu::item:selected, QMenuBar::item:selected {{
    background-color: {selection};
    color: {selection_text};
}}
QMenu::separator {{
    height: 1px;
    background-color: {border};
    margin: 4px 8px;
}}

/* Status bar, labels, tool tips, message boxes */
QStatusBar {{
    background-color: {status};
    color: {status_text};
    border-top: 1px solid {border};
}}
QStatusBar QLabel {{
    background-color: transparent;
    color: {status_text};
    padding: 0px 6px;
}}
QLabel {{
    background-color: transparent;
}}
QToolTip {{
    background-color: {tooltip};
    color: {tooltip_text};
    border: 1px solid {accent};
    padding: 4px;
}}
QMessageBox {{
    background-color: {panel};
}}
"""

# Every theme fills the same roles.
THEMES = {
    "Air": dict(blurb="Pale sky blues on white, the default look.",
        window="#eef4fb", panel="#f7fafd", base="#ffffff", base_alt="#f1f6fc", text="#1d2b3a", disabled="#9aa8b6",
        border="#c5d4e4", accent="#3b8ee8", accent_text_on_window="#2a6fbb",
        selection="#3b8ee8", selection_text="#ffffff", hover_row="#e1eefb",
        bar_top="#fdfeff", bar_bottom="#e4eef8", bar_text="#1d2b3a",
        button_top="#ffffff", button="#e8f0f9", button_text="#1d2b3a", button_hover="#d9e9fa", button_pressed="#c3dcf6",
        tab="#e2ecf7", tab_text="#4a5d71", tab_selected="#ffffff", tab_selected_text="#1d2b3a",
        groove="#d3dfec", handle="#ffffff", scroll="#bfd0e2", header="#e4eef8", header_text="#2b3e52",
        status="#dfeaf6", status_text="#2b3e52", tooltip="#ffffff", tooltip_text="#1d2b3a", radius=4),
    "Dark": dict(blurb="Charcoal panels with an ice-blue accent.",
        window="#23262b", panel="#2a2e34", base="#1c1f23", base_alt="#24282d", text="#e6ebf0", disabled="#6b727b",
        border="#3c424a", accent="#4aa3f0", accent_text_on_window="#7cbcf4",
        selection="#2f6fa8", selection_text="#ffffff", hover_row="#2e3540",
        bar_top="#30343a", bar_bottom="#262a2f", bar_text="#e6ebf0",
        button_top="#3a3f46", button="#31363c", button_text="#e6ebf0", button_hover="#3f4852", button_pressed="#2a4d6e",
        tab="#2c3036", tab_text="#aab3bd", tab_selected="#3a4048", tab_selected_text="#ffffff",
        groove="#3a4048", handle="#d8dee5", scroll="#4a515a", header="#2f343a", header_text="#d0d7de",
        status="#1e2125", status_text="#c3cad2", tooltip="#30353b", tooltip_text="#f0f4f8", radius=4),
    "Light": dict(blurb="Neutral greys on white, quiet and flat.",
        window="#f3f3f3", panel="#fafafa", base="#ffffff", base_alt="#f5f5f5", text="#262626", disabled="#a3a3a3",
        border="#d0d0d0", accent="#6e6e6e", accent_text_on_window="#4d4d4d",
        selection="#7d7d7d", selection_text="#ffffff", hover_row="#ececec",
        bar_top="#ffffff", bar_bottom="#ebebeb", bar_text="#262626",
        button_top="#ffffff", button="#efefef", button_text="#262626", button_hover="#e4e4e4", button_pressed="#d6d6d6",
        tab="#e8e8e8", tab_text="#5c5c5c", tab_selected="#ffffff", tab_selected_text="#1a1a1a",
        groove="#dadada", handle="#ffffff", scroll="#c6c6c6", header="#ededed", header_text="#3a3a3a",
        status="#e9e9e9", status_text="#4a4a4a", tooltip="#ffffff", tooltip_text="#262626", radius=3),
    "Jet": dict(blurb="Deep graphite with steel-grey highlights.",
        window="#1a1a1a", panel="#202020", base="#141414", base_alt="#1c1c1c", text="#d6d6d6", disabled="#5e5e5e",
        border="#333333", accent="#8c8c8c", accent_text_on_window="#a8a8a8",
        selection="#555555", selection_text="#ffffff", hover_row="#262626",
        bar_top="#2a2a2a", bar_bottom="#1b1b1b", bar_text="#d6d6d6",
        button_top="#2e2e2e", button="#242424", button_text="#dedede", button_hover="#363636", button_pressed="#4a4a4a",
        tab="#222222", tab_text="#9a9a9a", tab_selected="#333333", tab_selected_text="#f0f0f0",
        groove="#333333", handle="#bdbdbd", scroll="#3d3d3d", header="#262626", header_text="#c4c4c4",
        status="#121212", status_text="#a8a8a8", tooltip="#2a2a2a", tooltip_text="#eeeeee", radius=2),
    "Black": dict(blurb="Pure black with a warm yellow accent.",
        window="#000000", panel="#0b0b0b", base="#050505", base_alt="#111111", text="#f2f2f2", disabled="#5a5a5a",
        border="#2b2b2b", accent="#f2c500", accent_text_on_window="#ffd84d",
        selection="#b89500", selection_text="#000000", hover_row="#1a1a1a",
        bar_top="#151515", bar_bottom="#000000", bar_text="#f2f2f2",
        button_top="#1c1c1c", button="#0f0f0f", button_text="#f2f2f2", button_hover="#262626", button_pressed="#3d3300",
        tab="#0f0f0f", tab_text="#a6a6a6", tab_selected="#1f1f1f", tab_selected_text="#ffd84d",
        groove="#262626", handle="#f2c500", scroll="#2e2e2e", header="#121212", header_text="#e6e6e6",
        status="#000000", status_text="#cccccc", tooltip="#1a1a1a", tooltip_text="#ffd84d", radius=2),
    "CoralCrystal": dict(blurb="Soft coral glass with navy text.",
        window="#fdf0ec", panel="#fff7f5", base="#ffffff", base_alt="#fff1ed", text="#14205c", disabled="#b4a7a7",
        border="#f0c4b8", accent="#f0795a", accent_text_on_window="#c9553a",
        selection="#f0795a", selection_text="#ffffff", hover_row="#fde2da",
        bar_top="#fffaf8", bar_bottom="#fbe0d8", bar_text="#14205c",
        button_top="#ffffff", button="#fde6df", button_text="#14205c", button_hover="#fbd3c7", button_pressed="#f6b6a4",
        tab="#f9ddd4", tab_text="#5b4660", tab_selected="#ffffff", tab_selected_text="#14205c",
        groove="#f5cfc4", handle="#ffffff", scroll="#efbcae", header="#fbe3dc", header_text="#14205c",
        status="#f9dcd3", status_text="#3b2f55", tooltip="#ffffff", tooltip_text="#14205c", radius=6),
    "EmeraldDark": dict(blurb="Dark forest greens with emerald highlights.",
        window="#13231c", panel="#172b22", base="#0f1d17", base_alt="#15271f", text="#dff2e8", disabled="#5d7468",
        border="#284538", accent="#2ecc71", accent_text_on_window="#5fe096",
        selection="#1f8a4d", selection_text="#ffffff", hover_row="#1c3529",
        bar_top="#1d3529", bar_bottom="#14261d", bar_text="#dff2e8",
        button_top="#22402f", button="#1a3326", button_text="#e6f7ee", button_hover="#25513a", button_pressed="#1f6b42",
        tab="#182d23", tab_text="#93b6a4", tab_selected="#22402f", tab_selected_text="#ffffff",
        groove="#284538", handle="#c9f0da", scroll="#2c4b3d", header="#1a3126", header_text="#cfe9db",
        status="#0d1914", status_text="#a9cdb9", tooltip="#1d3529", tooltip_text="#e6f7ee", radius=4),
    "Sterling": dict(blurb="Brushed silver with green accents.",
        window="#e4e6e8", panel="#eceef0", base="#f8f9fa", base_alt="#eef0f2", text="#20262b", disabled="#9ba1a6",
        border="#b9bec3", accent="#2e8b3e", accent_text_on_window="#23702f",
        selection="#3c9a4c", selection_text="#ffffff", hover_row="#dde4de",
        bar_top="#f4f5f6", bar_bottom="#cfd3d7", bar_text="#20262b",
        button_top="#fafbfb", button="#d9dcdf", button_text="#20262b", button_hover="#cfe3d2", button_pressed="#b2d4b7",
        tab="#d3d7da", tab_text="#4f575e", tab_selected="#f8f9fa", tab_selected_text="#20262b",
        groove="#c4c9cd", handle="#fafbfb", scroll="#b0b6bb", header="#d9dcdf", header_text="#2b3237",
        status="#d3d7da", status_text="#3a4247", tooltip="#fafbfb", tooltip_text="#20262b", radius=3),
    "Vapor": dict(blurb="Night purple with neon green.",
        window="#1b1530", panel="#221a3a", base="#150f28", base_alt="#1e1735", text="#ece6ff", disabled="#6b628a",
        border="#3a2f5e", accent="#39e66b", accent_text_on_window="#6ef595",
        selection="#6d3bd6", selection_text="#ffffff", hover_row="#2a2148",
        bar_top="#2a2048", bar_bottom="#1c1532", bar_text="#ece6ff",
        button_top="#2f2552", button="#251d42", button_text="#ece6ff", button_hover="#352a60", button_pressed="#4b2fa0",
        tab="#211939", tab_text="#a89cd0", tab_selected="#31275a", tab_selected_text="#6ef595",
        groove="#352a5c", handle="#39e66b", scroll="#3d3168", header="#251d42", header_text="#d9d0fa",
        status="#120d22", status_text="#b9aee0", tooltip="#2a2048", tooltip_text="#6ef595", radius=5),
    "GoldenGraphite": dict(blurb="Graphite panels trimmed in gold.",
        window="#2b2a27", panel="#32302c", base="#242320", base_alt="#2d2b28", text="#f1ead8", disabled="#77705f",
        border="#4a463d", accent="#e0b53a", accent_text_on_window="#f0cb62",
        selection="#a7842a", selection_text="#ffffff", hover_row="#3a372f",
        bar_top="#3a3833", bar_bottom="#2b2a27", bar_text="#f1ead8",
        button_top="#403d37", button="#35332e", button_text="#f5efde", button_hover="#4a4536", button_pressed="#6b5a25",
        tab="#312f2b", tab_text="#b9b09a", tab_selected="#403d37", tab_selected_text="#f0cb62",
        groove="#4a463d", handle="#e0b53a", scroll="#545047", header="#35332e", header_text="#e8dfc8",
        status="#1f1e1c", status_text="#cfc6b0", tooltip="#3a3833", tooltip_text="#f0cb62", radius=4),
}


def _rgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def _hex(c):
    return "#%02x%02x%02x" % tuple(max(0, min(255, round(v))) for v in c)


def mix(a, b, t):
    """`a` moved the fraction `t` towards `b`."""
    ca, cb = _rgb(a), _rgb(b)
    return _hex(tuple(x + (y - x) * t for x, y in zip(ca, cb)))


def luminance(h):
    def lin(v):
        v /= 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = _rgb(h)
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    hi, lo = max(la, lb), min(la, lb)
    return (hi + 0.05) / (lo + 0.05)


def readable(fg, bg, ratio=4.7):
    """`fg`, moved towards black or white until it reads on `bg` (a margin over 4.5:1)."""
    if contrast(fg, bg) >= ratio:
        return fg
    target = "#000000" if contrast("#000000", bg) > contrast("#ffffff", bg) else "#ffffff"
    for step in range(1, 41):
        c = mix(fg, target, step / 40)
        if contrast(c, bg) >= ratio:
            return c
    return target


def derived(blurb, window, text, accent, dark, radius=4):
    """A whole palette from a window colour, a text colour and an accent."""
    toward = "#ffffff" if not dark else "#000000"
    away = "#000000" if not dark else "#ffffff"
    base = mix(window, toward, 0.6 if not dark else 0.35)
    panel = mix(window, toward, 0.35 if not dark else 0.15)
    return dict(blurb=blurb,
        window=window, panel=panel, base=base, base_alt=mix(base, window, 0.5), text=text,
        disabled=mix(window, text, 0.45), border=mix(window, away, 0.18 if not dark else 0.2),
        accent=accent, accent_text_on_window=accent,
        selection=accent, selection_text="#ffffff", hover_row=mix(base, accent, 0.12),
        bar_top=mix(window, toward, 0.5 if not dark else 0.0), bar_bottom=mix(window, away, 0.06),
        bar_text=text, button_top=mix(window, toward, 0.7 if not dark else 0.0),
        button=mix(window, away, 0.05 if not dark else 0.1), button_text=text,
        button_hover=mix(window, accent, 0.18), button_pressed=mix(window, accent, 0.32),
        tab=mix(window, away, 0.06), tab_text=mix(text, window, 0.25), tab_selected=base,
        tab_selected_text=text, groove=mix(window, away, 0.14), handle=mix(window, toward, 0.8),
        scroll=mix(window, away, 0.25), header=mix(window, away, 0.06), header_text=text,
        status=mix(window, away, 0.08), status_text=text, tooltip=base, tooltip_text=text, radius=radius)


THEMES.update({
    "Amakrits": derived("Warm brown leather with orange trim.", "#2e2119", "#f5e6d6", "#ff9f1c", True),
    "AquaGraphite": derived("Graphite with cool aqua highlights.", "#2b3035", "#eef6fb", "#3fb6d9", True),
    "Blend": derived("Soft blended slate blues.", "#394654", "#f0f6fb", "#6fa8dc", True),
    "Copper": derived("Dark bronze panels with copper accents.", "#2d211b", "#f3e4d8", "#c8743a", True),
    "CoralDark": derived("Dusky coral on deep plum.", "#2c1d22", "#f6e2dc", "#ff7f61", True),
    "Diamond": derived("Bright crystal white with clear blues.", "#f4f7fb", "#0c1a5c", "#2453d6", False, 6),
    "EmeraldCrystal": derived("Clear mint glass with dark green text.", "#e7f6ee", "#0a2417", "#1f9d57", False, 6),
    "Blue": derived("Classic blue panels.", "#dbe7f6", "#0e2345", "#1f5fbf", False),
    "Modern": derived("Flat and light with a teal accent.", "#f2f4f5", "#1e2629", "#008b8b", False, 2),
    "ModernDark": derived("Flat and dark with a teal accent.", "#1f2427", "#e9eef0", "#21b8b8", True, 2),
    "iOS": derived("Light grey with slate text.", "#f2f2f7", "#2c3440", "#0a64d6", False, 8),
    "iOSNative": derived("Pale grey with salmon accents.", "#f7f5f4", "#2d2826", "#e0604c", False, 8),
    "Mac": derived("Silver with cadet blue.", "#ececec", "#1f2a2b", "#3d7f82", False, 5),
    "MacBlue": derived("Silver with a deep blue accent.", "#e8ebf0", "#121c33", "#1a4fd6", False, 5),
    "Radiant": derived("Lavender light with violet accents.", "#f3eefb", "#2a1446", "#8a2be2", False, 6),
    "RubyGraphite": derived("Graphite with ruby highlights.", "#2a2627", "#f4e9ea", "#e0383e", True),
    "Transparent": derived("Airy see-through greys.", "#f6f7f8", "#22272b", "#5b7d99", False, 6),
    "Calypso": derived("Deep sea blue with coral.", "#143447", "#e8f4fa", "#ff8a65", True),
    "PuertoRico": derived("Light sea green with deep teal text.", "#e3f5f1", "#0f2f2a", "#2a9d8f", False),
    "Stellar": derived("Night sky navy with star gold.", "#141a33", "#eef0ff", "#f5c542", True),
    "WedgewoodLight": derived("Wedgwood blue and white china.", "#eef3f8", "#1c2e45", "#4f78a8", False),
    "Gray": derived("Plain mid greys.", "#d9d9d9", "#1c1c1c", "#5a5a5a", False, 3),
    "Purple": derived("Deep purple with orchid accents.", "#261a35", "#f1e8fb", "#b76df0", True),
    "Green": derived("Leaf green panels with dark text.", "#e2f0dc", "#142a10", "#3c8c2f", False),
})

# Every foreground role and the backgrounds it is drawn on.
PAIRS = [
    ("text", ["window", "panel", "base", "base_alt", "hover_row"]),
    ("accent_text_on_window", ["window", "panel"]),
    ("selection_text", ["selection"]),
    ("bar_text", ["bar_top", "bar_bottom", "button_hover", "button_pressed"]),
    ("button_text", ["button_top", "button", "button_hover", "button_pressed"]),
    ("tab_text", ["tab", "button_hover"]),
    ("tab_selected_text", ["tab_selected"]),
    ("header_text", ["header"]),
    ("status_text", ["status"]),
    ("tooltip_text", ["tooltip"]),
]


def make_readable(palette):
    """Moves each foreground until it reads on every background it is drawn on."""
    out = dict(palette)
    for fg, backgrounds in PAIRS:
        for _ in range(3):
            for bg in backgrounds:
                out[fg] = readable(out[fg], out[bg])
        worst = min(contrast(out[fg], out[bg]) for bg in backgrounds)
        if worst < 4.5:
            raise SystemExit("%s on %s stays below 4.5:1" % (fg, backgrounds))
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, palette in THEMES.items():
        text = LAYOUT.format(title=name, **make_readable(palette))
        with open(os.path.join(here, name + ".Style"), "w", encoding="utf-8") as f:
            f.write(text)

if __name__ == "__main__":
    main()
