// The "Slide Show" tab's behaviour. For now: the show combo names the current
// show, and the tiles are drawn by the shared tile delegate.
#pragma once

#include <QObject>

namespace vantelo {

class SlideShowTab;
class TTileDelegate;
class TWindowCore;

class SlideShowController : public QObject {
    Q_OBJECT
public:
    SlideShowController(TWindowCore& core, SlideShowTab& tab, QObject* parent = nullptr);

private:
    TWindowCore& core_;
    SlideShowTab& tab_;
    TTileDelegate* delegate_;
};

}  // namespace vantelo
