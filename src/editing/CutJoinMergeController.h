// The "Cut/Join/Merge" tab's behaviour. For now the cut bar follows the player:
// its range is the file's length, its value the position, and the first
// preview picture shows the player's picture while the tab is in view.
#pragma once

#include <QObject>

namespace vantelo {

class CutJoinMergeTab;
class TWindowCore;

class CutJoinMergeController : public QObject {
    Q_OBJECT
public:
    CutJoinMergeController(TWindowCore& core, CutJoinMergeTab& tab, QObject* parent = nullptr);

private:
    void FileOpened();
    void PositionChanged(double seconds);

    TWindowCore& core_;
    CutJoinMergeTab& tab_;
};

}  // namespace vantelo
