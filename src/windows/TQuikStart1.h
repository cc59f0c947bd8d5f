// The getting-started window: five short pages and the switch that keeps it
// from opening at the next start.
#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QPushButton;
class QTextEdit;

namespace vantelo {

class TWindowCore;

class TQuikStart1 : public QWidget {
    Q_OBJECT
public:
    explicit TQuikStart1(TWindowCore& core, QWidget* parent = nullptr);

    QTextEdit* Memo1 = nullptr;
    QPushButton* BackBtn = nullptr;
    QPushButton* NextBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "Do Not Show Start Tips "
    QCheckBox* CheckBox2 = nullptr;  // hidden, no effect

    int WkIndex = 1;
    void ShowPage(int n);
    void NextClick();
    void BackClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TWindowCore& core_;
    QStringList pages_;
};

}  // namespace vantelo
