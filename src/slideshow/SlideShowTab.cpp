/*
 * Builds the tab's widgets, a tool bar above the tile list. It connects no signals and loads no
 * shows; the controller does that through the public pointers, so the widgets it uses must exist
 * when the constructor returns.
 */
#include "SlideShowTab.h"

#include "core/WidgetKit.h"

#include <QComboBox>
#include <QListView>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

SlideShowTab::SlideShowTab(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SlideShowPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toolBar = kit::Named<QToolBar>(this, "SlideShowToolBar");
    SSSelectBtn = kit::Button(toolBar, "SSSelectBtn", QObject::tr("Select"),
                           QObject::tr("Select one or Multiple Photos from Open Dialog to add to Slide Show"));
    SSDelBtn = kit::Button(toolBar, "SSDelBtn", QObject::tr("Delete"), QObject::tr("Delete Selected Photo from Slide Show"));
    SSSaveBtn = kit::Button(toolBar, "SSSaveBtn", QObject::tr("Save"), QObject::tr("Create Video File from Photos Selected"));
    CMBSLS = kit::Named<QComboBox>(toolBar, "CMBSLS");
    // The controller connects to this combo's line edit, which Qt provides only for an editable
    // combo.
    CMBSLS->setEditable(true);
    CMBSLS->setToolTip(QObject::tr("Select Slide Show to display"));
    CMBSLS->setMinimumWidth(120);
    SSADDBtn = kit::Button(toolBar, "SSADDBtn", QObject::tr("+"));
    SSRunBtn = kit::Button(toolBar, "SSRunBtn", QObject::tr("Run"));
    CMBSLSTIME = kit::Named<QComboBox>(toolBar, "CMBSLSTIME");
    // The controller reads the seconds from the first three characters, so a new row must keep its
    // number within them. The leading space lines up one-digit numbers with two-digit ones.
    for (const char* row : {" 3 Seconds", " 4 Seconds", " 5 Seconds", " 6 Seconds", " 7 Seconds", " 8 Seconds",
                            " 9 Seconds", "10 Seconds", "12 Seconds", "15 Seconds", "20 Seconds", "25 Seconds",
                            "30 Seconds", "45 Seconds", "60 Seconds", "90 Seconds", "120 Seconds"})
        CMBSLSTIME->addItem(row);
    // Rows count from 0, so this is " 5 Seconds".
    CMBSLSTIME->setCurrentIndex(2);
    // The order of these calls is the order of the controls on the bar, whatever the order they
    // were made in.
    toolBar->addWidget(SSSelectBtn);
    toolBar->addWidget(SSDelBtn);
    toolBar->addWidget(SSSaveBtn);
    toolBar->addWidget(CMBSLS);
    toolBar->addWidget(SSADDBtn);
    toolBar->addWidget(SSRunBtn);
    toolBar->addWidget(CMBSLSTIME);
    layout->addWidget(toolBar);
    TileList2 = kit::Tiles(this, "TileList2");
    // The stretch of 1 gives the list the height the tool bar leaves over.
    layout->addWidget(TileList2, 1);
}

}  // namespace vantelo
