// The options window: edits the option fields and writes them through
// UpDateOptionsFile. Colour and start-up tips changes apply at once; the rest
// on "Save". Its "Share" tab lists the LAN peers through the core's sharing
// interface when the program has one.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace vantelo {

class TColorCombo;
class TWindowCore;

class TSetOptn1 : public QWidget {
    Q_OBJECT
public:
    explicit TSetOptn1(TWindowCore& core, QWidget* parent = nullptr);

    // The style list's rows, in order.
    static QStringList StyleEntries();

    // Tool bar.
    QPushButton* SaveBtn = nullptr;
    QPushButton* HelpBtn = nullptr;
    QPushButton* AddBtn = nullptr;       // hidden
    QPushButton* DeleteBtn = nullptr;    // hidden
    QPushButton* GetUsersBtn = nullptr;  // hidden
    QTabWidget* TabControl1 = nullptr;
    // General.
    QLineEdit* Edit2 = nullptr;
    QComboBox* CMBFONT = nullptr;
    QComboBox* CMBSIZE = nullptr;
    QCheckBox* CHKBOLD = nullptr;
    QCheckBox* CHKITALIC = nullptr;
    TColorCombo* CMBCOLOR = nullptr;
    TColorCombo* CMBTILECLR = nullptr;
    TColorCombo* CMBGRIDCLR = nullptr;
    QCheckBox* CHKAUTOLOOP = nullptr;
    QCheckBox* CHKEDITTAB = nullptr;
    QCheckBox* CHKSTRTTIPS = nullptr;
    // Styles.
    QListWidget* ListBox1 = nullptr;
    // Share.
    QComboBox* CMBUSERS = nullptr;
    QPushButton* ConnectBtn = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QCheckBox* CHKRMTSAVE = nullptr;
    // Who may reach this program's LAN sharing, and its password (settings.ini).
    QRadioButton* RBTHISPC = nullptr;  // "This computer only"
    QRadioButton* RBLAN = nullptr;     // "Local network"
    QLineEdit* EDTLANPWD = nullptr;    // masked

    bool CHGTILECLR_FLG = false;

    // Told after the grid colour or the style changed (the main window's grids are done by the core).
    std::function<void()> OnGridColorChanged;

    // The show steps: every control from the current options.
    void ShowSteps();
    // Applies the style of a list row when its file exists.
    void StyleRowClick(int row);
    // Saves; false (with the reason told) when nothing was written.
    bool SaveClick();
    void ConnectClick();
    // The double clicks of the two folder boxes.
    void ChooseStartupFolder();
    void ChooseDownloadFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillUsers();
    TWindowCore& core_;
};

}  // namespace vantelo
