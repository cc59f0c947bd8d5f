// The favorites as tiles: one row per record of the Favorites table in the
// order of their IDs (the empty record a new table starts with is left out).
//
// UI thread only.
#pragma once

#include "core/TTileModel.h"

namespace vantelo {

class TDataStores;

class FavoritesModel : public TTileModel {
    Q_OBJECT
public:
    // `delimiter` ends the folder part of a path.
    FavoritesModel(TDataStores& stores, QChar delimiter, QSize tile, QObject* parent = nullptr);

    void Reload() override;
    // Adds `path` with `picture` (kept at most kShotSide on its long side, as
    // JPEG); false when the file is a favorite already or it was not written.
    bool Add(const QString& path, const QImage& picture);
    // Deletes the favorite of `path`; false when there is none.
    bool Remove(const QString& path);

protected:
    Row MakeRow(const TTable& table) const override;

private:
    TDataStores& stores_;
    QChar delimiter_;
};

}  // namespace vantelo
