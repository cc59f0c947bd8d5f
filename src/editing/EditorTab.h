// The "A/V Editor" tab: its tool bar (profile combo and apply buttons) and the
// four groups of the filter editor. The controls keep their names; their
// behaviour is added by the editing features. LayoutEditor() places the groups'
// controls for a tab control of a given width.
#pragma once

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolBar;

namespace vantelo {

class ColorButton;

class EditorTab : public QWidget {
    Q_OBJECT
public:
    explicit EditorTab(QWidget* parent = nullptr);

    // Lays the editor out for a tab control `width` units wide.
    void LayoutEditor(int width);
    // Hides the parameter boxes, the colour list, the labels "A"/"B" and the 3D lists.
    void HideParameterControls();

    QToolBar* ToolBar = nullptr;
    QComboBox* CMBPROFILE = nullptr;
    QPushButton* VideoApplyBtn = nullptr;
    QPushButton* AudioApplyBtn = nullptr;
    QPushButton* ClearFiltersBtn = nullptr;

    // " Add Filters to Video"
    QGroupBox* VideoGroup = nullptr;
    QListWidget* ListBox1 = nullptr;  // catalogue
    QListWidget* ListBox2 = nullptr;  // chosen video filters
    QListWidget* ListBox5 = nullptr;  // colours
    QListWidget* ListBox6 = nullptr;  // 3D input layout
    QListWidget* ListBox7 = nullptr;  // 3D output layout
    QPushButton* VEdSelBtn = nullptr;
    QPushButton* VEdDelBtn = nullptr;
    QPushButton* VEdAllBtn = nullptr;
    QPushButton* Cancl3dBtn = nullptr;
    QDoubleSpinBox* SpinBox1 = nullptr;
    QDoubleSpinBox* SpinBox2 = nullptr;
    QDoubleSpinBox* SpinBox3 = nullptr;
    QDoubleSpinBox* SpinBox4 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;

    // " Overlay Logos to Video "
    QGroupBox* LogoGroup = nullptr;
    QCheckBox* CHKWATERMARK = nullptr;
    QLineEdit* edtWatermark = nullptr;
    QSpinBox* edtX2 = nullptr;
    QSpinBox* edtY2 = nullptr;
    QSpinBox* SpinBox9 = nullptr;
    QSpinBox* SpinBox10 = nullptr;
    QLabel* Image2 = nullptr;

    // " Overlay Titles to Video "
    QGroupBox* TitleGroup = nullptr;
    QCheckBox* CHKOVERLAYTEXT = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QSpinBox* edtX3 = nullptr;
    QSpinBox* edtY3 = nullptr;
    QComboBox* CMBFONT = nullptr;
    QSpinBox* edtSize = nullptr;
    ColorButton* ColorPicker1 = nullptr;

    // " Add Filters to Audio File "
    QGroupBox* AudioGroup = nullptr;
    QListWidget* ListBox3 = nullptr;  // catalogue
    QListWidget* ListBox4 = nullptr;  // chosen audio filters
    QPushButton* VEdSel2Btn = nullptr;
    QPushButton* VEdDel2Btn = nullptr;
    QPushButton* VEdAll2Btn = nullptr;
    QDoubleSpinBox* SpinBox5 = nullptr;
    QDoubleSpinBox* SpinBox6 = nullptr;
    QDoubleSpinBox* SpinBox7 = nullptr;
    QDoubleSpinBox* SpinBox8 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label17 = nullptr;

private:
    QWidget* canvas_ = nullptr;
};

}  // namespace vantelo
