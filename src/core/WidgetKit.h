// Small builders the tabs share for their named controls.
#pragma once

#include "THistGrid.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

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

// A tile view; its model and TTileDelegate are the feature's.
inline QListView* Tiles(QWidget* parent, const char* name)
{
    auto* t = Named<QListView>(parent, name);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setViewMode(QListView::IconMode);
    t->setResizeMode(QListView::Adjust);
    t->setMovement(QListView::Static);
    t->setIconSize(QSize(96, 72));
    t->setGridSize(QSize(120, 110));
    t->setWordWrap(true);
    return t;
}

// Shows `text` in `edit`, every paragraph centred, from the top.
inline void ShowCentred(QTextEdit* edit, const QString& text)
{
    edit->setPlainText(text);
    QTextCursor c(edit->document());
    c.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.mergeBlockFormat(centred);
    edit->moveCursor(QTextCursor::Start);
}

// Moves a shown top-level window wholly onto the screen it is on (the
// primary when none), shrinking it first when it is larger than the screen.
inline void KeepOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QSize extra = frame.size() - window->size();  // the frame's own border and title
    if (frame.width() > area.width() || frame.height() > area.height())
        window->resize(window->size().boundedTo(area.size() - extra));
    QRect r = window->frameGeometry();
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height() + 1)));
    if (r.topLeft() != window->frameGeometry().topLeft())
        window->move(r.topLeft());
}

}  // namespace vantelo::kit
