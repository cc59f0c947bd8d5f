#include "SlideShowController.h"

#include "SlideShowTab.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"

#include <QComboBox>
#include <QListWidget>

namespace vantelo {

SlideShowController::SlideShowController(TWindowCore& core, SlideShowTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab), delegate_(new TTileDelegate(QSize(120, 110), this))
{
    tab_.CMBSLS->setEditText(core_.Flags().CURRENT_SLDSHW);
    delegate_->SetTileColor(QColor::fromRgba(core_.Options().TILE_COLOR));
    tab_.TileList2->setItemDelegate(delegate_);
}

}  // namespace vantelo
