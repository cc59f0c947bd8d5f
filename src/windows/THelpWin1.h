// The help window: one topic of the help text at a time, chosen by the window
// or tab that asked (HELPFRM_CDE, else the main window's current tab), with
// paging, a topic list and a text that grows on double click. One window is
// made when help is first asked for and reused for every "Help" button.
#pragma once

#include <QStringList>
#include <QWidget>

class QFrame;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace vantelo {

class TWindowCore;

class THelpWin1 : public QWidget {
    Q_OBJECT
public:
    explicit THelpWin1(TWindowCore& core, QWidget* parent = nullptr);

    QTextEdit* Memo1 = nullptr;
    QFrame* Panel1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* PrevBtn = nullptr;
    QPushButton* NextBtn = nullptr;
    QPushButton* ContentsBtn = nullptr;

    // Topic for the help code and the main window's active tab text.
    static int TopicFor(const QString& helpCode, const QString& activeTab);
    // Shows topic n (1 to 10); any other number leaves the text empty.
    void ShowTopic(int n);
    // The show steps: picks the topic, shows it and consumes HELPFRM_CDE.
    void ShowSteps();
    int CurrentTopic() const { return topic_; }

    void NextClick();
    void PreviousClick();
    void ContentsClick();
    void EnlargeText();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString ActiveTabText() const;
    TWindowCore& core_;
    QStringList topics_;
    QWidget* bar_ = nullptr;
    int topic_ = 0;
};

}  // namespace vantelo
