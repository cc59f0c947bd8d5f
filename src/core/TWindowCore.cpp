/*
 * Ties the shared state, tables, player and history grids together for the features. Profiles are
 * filled on construction, while the tables exist only after OpenStores, so BindHistoryGrids called
 * earlier just remembers the grids. Double clicks on Grid1 and the stores' own play requests both
 * end in Playback.
 */
#include "TWindowCore.h"

#include "Prompts.h"
#include "Styles.h"
#include "THistGrid.h"
#include "convert/MainProfiles.h"
#include "convert/TAVProfileList.h"
#include "operations/TOperationRun.h"

#include <QFileInfo>

namespace vantelo {

TWindowCore::TWindowCore(QWidget* window) : Window(window), Profiles(std::make_unique<TAVProfileList>())
{
    FillMainProfiles(*Profiles);
}

TWindowCore::~TWindowCore()
{
    // The grids live in the window's widget tree and may outlive the tables.
    if (m_grid1)
        m_grid1->Bind(nullptr, {});
    if (m_grid2)
        m_grid2->Bind(nullptr, {});
}

void TWindowCore::OpenStores(std::function<void(const QString&)> onError)
{
    Stores = std::make_unique<TDataStores>(State);
    // Playback is looked up at each call, so it may be set later; without a player the request is
    // dropped.
    Stores->PlayFile = [this](const QString& path) {
        if (Playback)
            Playback->PlayMovie(path);
    };
    // The caller's onError serves only while the tables open; later errors go to an error box.
    Stores->OnError = onError ? std::move(onError) : [this](const QString& text) { Prompts().ShowError(Window, text); };
    Stores->OpenAll();
    Stores->OnError = [this](const QString& text) { Prompts().ShowError(Window, text); };
    Stores->Options().OnError = Stores->OnError;
}

void TWindowCore::BindHistoryGrids(THistGrid* grid1, THistGrid* grid2)
{
    m_grid1 = grid1;
    m_grid2 = grid2;
    if (!Stores)
        return;
    if (grid1) {
        grid1->setObjectName(QStringLiteral("Grid1"));
        grid1->Bind(&Stores->Table(TTableKind::History), QStringLiteral("NameInpt1"));
        // Passing grid1 as the context ends the connection when the grid is destroyed.
        QObject::connect(grid1, &THistGrid::RecordDoubleClicked, grid1, [this, grid1](int row) {
            if (TTable* t = grid1->Table())
                PlayHistoryFile(HistoryRecordFile(*t, row));
        });
    }
    if (grid2) {
        grid2->setObjectName(QStringLiteral("Grid2"));
        grid2->Bind(&Stores->Table(TTableKind::CapHistory), QStringLiteral("FileName"));
    }
}

void TWindowCore::PlayHistoryFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        Prompts().ShowMessage(Window, QStringLiteral("The file \"%1\" is not there any more.").arg(path));
        return;
    }
    // Set before playing, because the stores read CURRENT_PATH for the records they make once
    // playback reports back.
    State.CURRENT_PATH = path;
    Playback->PlayMovie(path);
}

void TWindowCore::ApplyGridColors() { SetGridColor(State, m_grid1, m_grid2); }

bool TWindowCore::AddHistory(const TOperationRecord& record)
{
    if (!Stores || record.Operation.isEmpty())
        return false;
    return Stores->AddHistoryRecord(record.Operation, record.Input1, record.Input2, record.Output);
}

}  // namespace vantelo
