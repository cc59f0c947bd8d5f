/*
 * Shows the start tips one page at a time and lets the user switch them off for the next start.
 * WkIndex is the page on view; Next and Back move it within bounds and ShowPage draws it. Each
 * fresh showing goes back to page 1 and reloads the tick box from the options.
 */
#include "TQuikStart1.h"

#include "core/WidgetKit.h"

#include "HelpTexts.h"
#include "core/TWindowCore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vantelo {

TQuikStart1::TQuikStart1(TWindowCore& core, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), core_(core)
{
    setObjectName("QuikStart1");
    setWindowTitle(QStringLiteral("Getting Started"));
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(622, 429);
    pages_ = StartPages();

    auto* bar = new QWidget(this);
    bar->setObjectName("ToolBar1");
    BackBtn = new QPushButton(QStringLiteral("Back"), bar);
    BackBtn->setObjectName("BackBtn");
    NextBtn = new QPushButton(QStringLiteral("Next"), bar);
    NextBtn->setObjectName("NextBtn");
    CheckBox1 = new QCheckBox(QStringLiteral("Do Not Show Start Tips "), bar);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setToolTip(QStringLiteral("Do Not Show Start Up Tips on next Start Up"));
    CheckBox2 = new QCheckBox(QStringLiteral("Do Not Dipslay Start Up Tips Next Start Up."), bar);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->hide();
    CloseBtn = new QPushButton(QStringLiteral("Close"), bar);
    CloseBtn->setObjectName("CloseBtn");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->addWidget(BackBtn);
    barLayout->addWidget(NextBtn);
    barLayout->addStretch(1);
    barLayout->addWidget(CheckBox1);
    barLayout->addWidget(CheckBox2);
    barLayout->addWidget(CloseBtn);

    Memo1 = new QTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QTextEdit::WidgetWidth);
    QFont f = Memo1->font();
    f.setPointSize(16);
    Memo1->setFont(f);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(Memo1, 1);

    connect(NextBtn, &QPushButton::clicked, this, &TQuikStart1::NextClick);
    connect(BackBtn, &QPushButton::clicked, this, &TQuikStart1::BackClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);
    // A tick means "not at the next start"; the options record keeps the flag.
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool ticked) { core_.Options().SHOWSTRTIPS_FLG = !ticked; });
}

// Valid numbers run from 1 to pages_.size() - 1, so entry 0 is never drawn. With six entries, 1 to
// 5 are pages, and other numbers leave the box empty.
void TQuikStart1::ShowPage(int n)
{
    Memo1->clear();
    if (n < 1 || n >= pages_.size())
        return;
    kit::ShowCentred(Memo1, pages_[n]);
}

void TQuikStart1::NextClick()
{
    // The last page stays; "Back" goes the other way.
    if (WkIndex >= int(pages_.size()) - 1)
        return;
    ++WkIndex;
    ShowPage(WkIndex);
}

// Page 1 is the lower stop: from 2 it goes to 1, and from 1 it stays without drawing again.
void TQuikStart1::BackClick()
{
    if (WkIndex < 2) {
        WkIndex = 1;
        return;
    }
    --WkIndex;
    ShowPage(WkIndex);
}

void TQuikStart1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window; the
    // reader then keeps the current page.
    if (event->spontaneous())
        return;
    {
        // Without the blocker, loading the tick would run the toggled handler and write the option
        // back. The tick is the reverse of the flag.
        const QSignalBlocker block(CheckBox1);
        CheckBox1->setChecked(!core_.Options().SHOWSTRTIPS_FLG);
    }
    WkIndex = 1;
    ShowPage(1);
}

}  // namespace vantelo
