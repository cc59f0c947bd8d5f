// The main window's tabs as features see them: a feature asks for a tab, the
// main window shows it and reports which one is current.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QString>

namespace vantelo {

// In the tab control's order.
enum class TTab { Favorites, Editor, CutJoinMerge, SlideShow, Capture };

// The tab's title.
inline QString TabText(TTab tab)
{
    switch (tab) {
    case TTab::Favorites: return QStringLiteral("Favorites");
    case TTab::Editor: return QStringLiteral("A/V Editor");
    case TTab::CutJoinMerge: return QStringLiteral("Cut/Join/Merge");
    case TTab::SlideShow: return QStringLiteral("Slide Show");
    case TTab::Capture: return QStringLiteral("Capture");
    }
    return {};
}

class TTabs : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the main window to show `tab`.
    void Show(TTab tab) { emit ShowRequested(tab); }
    TTab Current() const { return current_; }
    // The main window reports the tab shown.
    void SetCurrent(TTab tab)
    {
        if (current_ == tab)
            return;
        current_ = tab;
        emit CurrentChanged(tab);
    }

signals:
    void ShowRequested(vantelo::TTab tab);
    void CurrentChanged(vantelo::TTab tab);

private:
    TTab current_ = TTab::Favorites;
};

}  // namespace vantelo
