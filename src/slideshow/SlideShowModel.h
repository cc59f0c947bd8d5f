// The photos of one slide show as tiles: the SlideShows records of the show,
// in the order of their IDs, which is the order the video shows them.
//
// UI thread only.
#pragma once

#include "core/TTileModel.h"

namespace vantelo {

class SlideShowModel : public TTileModel {
    Q_OBJECT
public:
    // `delimiter` ends the folder part of a path.
    SlideShowModel(TTable& table, QChar delimiter, QSize tile, QObject* parent = nullptr);

    // Shows the photos of `show`.
    void Load(const QString& show);
    void Reload() override { Load(show_); }
    QString Show() const { return show_; }
    // Adds `path` to the show with its stored copy `picture` and display time;
    // false (table error reported, nothing added) when it was not written.
    bool Append(const QString& path, const QByteArray& picture, int seconds);

protected:
    Row MakeRow(const TTable& table) const override;

private:
    QChar delimiter_;
    QString show_;
};

}  // namespace vantelo
