// The user's settings: the first record of "Options.cds", read into the main
// window's fields at start and written back by the options window (the whole
// record) and when the main window closes (the geometry alone).
#pragma once

#include "TTable.h"
#include "data/MainState.h"

#include <QRect>
#include <functional>
#include <memory>

namespace vantelo {

class TOptionsRecord {
public:
    explicit TOptionsRecord(TMainState& state);
    ~TOptionsRecord();

    // Told when the options file cannot be used or written (default: an error box).
    std::function<void(const QString&)> OnError;

    // Reads the record into the fields; a missing file is created empty and the
    // defaults stay. A stored style whose file is missing becomes "Air.Style".
    void ReadOptions();
    // Writes every field; appends the record when there is none. Leaves the table open.
    bool UpDateOptionsFile();
    // Writes the geometry, LastUpdate and ShowTips only, then closes the table.
    bool UpDateOptionsFileSizes();

    // The options table (`ClientDataSet3`); open only while read or written.
    TTable& Table() { return *ClientDataSet3; }

    // Colours are kept as the signed 32-bit value of the ARGB colour.
    static qint64 ColorToField(uint32_t argb) { return qint64(int32_t(argb)); }
    static uint32_t ColorFromField(const QVariant& v) { return uint32_t(int32_t(v.toLongLong())); }

private:
    bool EnsureOpen();
    void Report(const QString& text);

    TMainState& m_state;
    std::unique_ptr<TTable> ClientDataSet3;
};

// The window's rectangle from the geometry fields; a width below 600 shows 650 wide.
QRect ShownWindowRect(const TMainState& state);

// True when `name` is a bare file name that can live in the styles folder.
bool IsPlainFileName(const QString& name);

}  // namespace vantelo
