// Small builders the tabs share for their named controls.
#pragma once

#include "THistGrid.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace vantelo::kit {

template <typename T>
T* Named(QWidget* parent, const char* name)
{
    // A parent owns the new widget and deletes it; with a null parent the caller does. The object
    // name is what findChild and "#name" style selectors match.
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

inline QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint = {})
{
    auto* b = Named<QPushButton>(parent, name);
    b->setText(text);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// A fixed-size picture box.
inline QLabel* Picture(QWidget* parent, const char* name, int w, int h)
{
    auto* l = Named<QLabel>(parent, name);
    l->setFixedSize(w, h);
    l->setFrameShape(QFrame::StyledPanel);
    l->setAlignment(Qt::AlignCenter);
    // A pixmap keeps its own size instead of being stretched, so the caller has to scale it to the
    // box.
    l->setScaledContents(false);
    return l;
}

inline THistGrid* Grid(QWidget* parent, const char* name)
{
    auto* g = Named<THistGrid>(parent, name);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setStretchLastSection(true);
    // Replaces the 30 set by THistGrid's constructor; SetGridColor puts rows back to 30 when it
    // runs on this grid.
    g->verticalHeader()->setDefaultSectionSize(22);
    g->setMinimumHeight(160);
    return g;
}

inline QListWidget* Tiles(QWidget* parent, const char* name)
{
    auto* t = Named<QListWidget>(parent, name);
    t->setViewMode(QListView::IconMode);
    t->setResizeMode(QListView::Adjust);
    t->setMovement(QListView::Static);
    t->setIconSize(QSize(96, 72));
    // Cells are 38 higher than the icons, which leaves room below for the wrapped caption.
    t->setGridSize(QSize(120, 110));
    t->setWordWrap(true);
    return t;
}

}  // namespace vantelo::kit
