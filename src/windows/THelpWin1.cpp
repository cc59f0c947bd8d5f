/*
 * Shows one help topic at a time in a read-only text box. A show event from the program runs
 * ShowSteps, which turns the waiting help code and the main window's current tab into a topic
 * number and then clears the code. Paging and the topic list go by list rows instead, where row r
 * stands for topic r + 1. Both ways end in ShowTopic, which checks the number before it touches
 * the texts.
 */
#include "THelpWin1.h"

#include "core/WidgetKit.h"

#include "HelpTexts.h"
#include "core/TWindowCore.h"

#include <QEvent>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vantelo {

THelpWin1::THelpWin1(TWindowCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName("HelpWin1");
    setWindowTitle(QStringLiteral("Quillon Vantelo Help"));
    // Closing the main window can still end the program while help is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(501, 509);
    topics_ = HelpTopics();

    bar_ = new QWidget(this);
    bar_->setObjectName("ToolBar1");
    bar_->setFixedHeight(40);
    PrevBtn = new QPushButton(QStringLiteral("Previous"), bar_);
    PrevBtn->setObjectName("PrevBtn");
    NextBtn = new QPushButton(QStringLiteral("Next"), bar_);
    NextBtn->setObjectName("NextBtn");
    ContentsBtn = new QPushButton(QStringLiteral("Contents"), bar_);
    ContentsBtn->setObjectName("ContentsBtn");
    for (QPushButton* b : {PrevBtn, NextBtn, ContentsBtn})
        b->setFixedWidth(100);
    PrevBtn->move(8, 6);

    Memo1 = new QTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // A text edit receives its mouse events on the viewport, so a filter on Memo1 itself would
    // miss the double click.
    Memo1->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(Memo1, 1);

    // The topic list covers the top left of the text; hidden until "Contents".
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(2, 2, 2, 2);
    ListBox1 = new QListWidget(Panel1);
    ListBox1->setObjectName("ListBox1");
    // The order must match the numbered sections of the help text: row 0 opens topic 1, row 9
    // topic 10.
    ListBox1->addItems({"Quillon Vantelo", "AV Editor", "Cut/Join/Merge Videos", "Create Slide Shows",
                        "Capture Video, etc.", "Sharing Video Snapshots", "Video File Creation History",
                        "App Options", "About Quillon Vantelo", "Sharing to a Video Service"});
    panelLayout->addWidget(ListBox1);
    // The top edge of 40 is the fixed height of the tool bar, so the list opens just below the
    // buttons.
    Panel1->setGeometry(0, 40, 220, 300);
    Panel1->hide();
    // Paging counts from the current row, so one has to be set from the start.
    ListBox1->setCurrentRow(0);

    connect(PrevBtn, &QPushButton::clicked, this, &THelpWin1::PreviousClick);
    connect(NextBtn, &QPushButton::clicked, this, &THelpWin1::NextClick);
    connect(ContentsBtn, &QPushButton::clicked, this, &THelpWin1::ContentsClick);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { ShowTopic(ListBox1->row(item) + 1); });

    if (core_.Window)
        move(core_.Window->geometry().topLeft() + QPoint(10, -10));
}

// The code wins over the tab: "O" with the "Capture" tab gives 8, not 5. Without a known code the
// tab decides, and an unknown tab gives topic 1.
int THelpWin1::TopicFor(const QString& code, const QString& tab)
{
    if (code == QLatin1String("S"))
        return 10;
    if (code == QLatin1String("O"))
        return 8;
    if (code == QLatin1String("H"))
        return 7;
    if (code == QLatin1String("T"))
        return 6;
    if (tab == QLatin1String("Capture"))
        return 5;
    if (tab == QLatin1String("Slide Show"))
        return 4;
    if (tab == QLatin1String("Cut/Join/Merge"))
        return 3;
    if (tab == QLatin1String("A/V Editor"))
        return 2;
    return 1;
}

QString THelpWin1::ActiveTabText() const { return TabText(core_.Tabs.Current()); }

void THelpWin1::ShowTopic(int n)
{
    topic_ = n;
    Memo1->clear();
    // Element 0 of the list is empty, so n is used as the index directly. The size is checked as
    // well because a text with fewer sections gives a shorter list: with 6 elements, topic 7
    // leaves the box empty.
    if (n < 1 || n > 10 || n >= topics_.size())
        return;
    kit::ShowCentred(Memo1, topics_[n]);
}

void THelpWin1::ShowSteps()
{
    ShowTopic(TopicFor(core_.Flags().HELPFRM_CDE, ActiveTabText()));
    // The code serves one request; left in place, it would override the tab the next time the
    // window is shown.
    core_.Flags().HELPFRM_CDE.clear();
}

void THelpWin1::NextClick()
{
    const int row = ListBox1->currentRow();
    if (row < ListBox1->count() - 1) {
        ListBox1->setCurrentRow(row + 1);
        // The old row plus 2 is the new row's topic: from row 2 (topic 3) to row 3, which is topic
        // 4.
        ShowTopic(row + 2);
    }
}

void THelpWin1::PreviousClick()
{
    const int row = ListBox1->currentRow();
    if (row > 0) {
        ListBox1->setCurrentRow(row - 1);
        // The old row number equals the new row's topic: from row 3 (topic 4) to row 2, which is
        // topic 3.
        ShowTopic(row);
    }
}

void THelpWin1::ContentsClick()
{
    if (Panel1->isVisible()) {
        Panel1->hide();
        ContentsBtn->setText(QStringLiteral("Contents"));
    } else {
        Panel1->show();
        Panel1->raise();
        ContentsBtn->setText(QStringLiteral("Contents Off"));
    }
}

void THelpWin1::EnlargeText()
{
    QFont f = Memo1->font();
    f.setPointSizeF(f.pointSizeF() + 1);
    Memo1->setFont(f);
}

void THelpWin1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window; the topic being read then stays.
    if (!event->spontaneous())
        ShowSteps();
}

void THelpWin1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Both positions follow the window width. At 501 pixels with buttons 100 wide, Contents goes
    // to 501 - 100 - 30 = 371 and Next to 251 - 50 - 10 = 191.
    ContentsBtn->move(width() - ContentsBtn->width() - 30, 6);
    NextBtn->move(qRound(width() / 2.0) - qRound(NextBtn->width() / 2.0) - 10, 6);
}

bool THelpWin1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        EnlargeText();
        // Consumes the event, so the text edit does not also select the word under the mouse.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantelo
