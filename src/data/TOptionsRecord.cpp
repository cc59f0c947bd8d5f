/*
 * Carries the settings between the shared TMainState and the first record of the options table.
 * Both writers go through EnsureOpen, then edit the first record or append one to an empty table,
 * and post. ReadOptions and UpDateOptionsFileSizes close the table when done, while
 * UpDateOptionsFile leaves it open, so EnsureOpen has to cope with either state. Table errors are
 * caught here and reported; callers of the writers see them only as false.
 */
#include "TOptionsRecord.h"

#include "TableDefs.h"

#include <QFileInfo>

namespace vantelo {

// The name gets appended to a folder path, so anything that could lead elsewhere is refused:
// "Air.Style" passes, "../Air.Style" does not. Both kinds of slash are refused on every platform.
bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QRect ShownWindowRect(const TMainState& state)
{
    // A stored width of 599 gives 650, while 600 stays 600. Only the returned rectangle is
    // adjusted; the fields in `state` keep their values.
    return QRect(state.WINLEFT, state.WINTOP, state.WINWIDTH < 600 ? 650 : state.WINWIDTH, state.WINHEIGHT);
}

TOptionsRecord::TOptionsRecord(TMainState& state) : m_state(state) {}

TOptionsRecord::~TOptionsRecord() = default;

void TOptionsRecord::Report(const QString& text)
{
    if (OnError)
        OnError(text);
    else
        qWarning("%s", qPrintable(text));
}

// Makes the table on first use and again when DATAPATH has changed since, then opens it if it is
// closed. A recovery note is reported but does not count as failure; the result depends on
// Active() alone.
bool TOptionsRecord::EnsureOpen()
{
    const QString file = m_state.DATAPATH + TableDef(TTableKind::Options).FileName;
    if (!ClientDataSet3 || ClientDataSet3->FileName != file) {
        ClientDataSet3 = MakeTable(TTableKind::Options, m_state.DATAPATH);
    }
    if (!ClientDataSet3->Active()) {
        const QString note = ClientDataSet3->OpenOrRecover();
        if (!note.isEmpty())
            Report(note);
    }
    // Ordering by ID lets First() mean the same record for the reader and both writers.
    ClientDataSet3->SetIndexFieldNames(QStringLiteral("ID"));
    return ClientDataSet3->Active();
}

void TOptionsRecord::ReadOptions()
{
    try {
        const QString file = m_state.DATAPATH + TableDef(TTableKind::Options).FileName;
        if (!QFileInfo::exists(file)) {
            // Writes the empty file; the defaults stay in force.
            ClientDataSet3 = MakeTable(TTableKind::Options, m_state.DATAPATH);
            ClientDataSet3->Open();
            ClientDataSet3->Close();
            return;
        }
        EnsureOpen();
        TTable& t = *ClientDataSet3;
        if (!t.IsEmpty()) {
            t.First();
            // Applies a column only when it holds a value, so a null leaves the current default in
            // its field.
            auto read = [&](const char* field, auto&& apply) {
                const QVariant v = t.Value(QString::fromLatin1(field));
                if (!v.isNull())
                    apply(v);
            };
            read("Style", [&](const QVariant& v) { m_state.STYLE_NAME = v.toString().trimmed(); });
            // Checked outside the read, so a default name whose file is missing is replaced too.
            // The plain-name test must come first: with an empty name the path would be the style
            // folder itself, and the existence test would succeed.
            if (!IsPlainFileName(m_state.STYLE_NAME) || !QFileInfo::exists(m_state.STYLE_PATH + m_state.STYLE_NAME))
                m_state.STYLE_NAME = QStringLiteral("Air.Style");
            read("StartupFolder", [&](const QVariant& v) { m_state.STRTUPFLDR = v.toString(); });
            read("FontName", [&](const QVariant& v) { m_state.FONT_NAME = v.toString(); });
            read("FontSize", [&](const QVariant& v) { m_state.FONT_SIZE = v.toInt(); });
            read("FontColor", [&](const QVariant& v) { m_state.FONT_COLOR = ColorFromField(v); });
            read("FontBold", [&](const QVariant& v) { m_state.FONTBOLD_FLG = v.toBool(); });
            read("FontItalic", [&](const QVariant& v) { m_state.FONTITLIC_FLG = v.toBool(); });
            read("AutoSaveToFldr", [&](const QVariant& v) { m_state.AUTOSAVEDWN_FLG = v.toBool(); });
            read("DownLoadFldr", [&](const QVariant& v) { m_state.SENDFILE_PATH = v.toString(); });
            read("UserNameDisp", [&](const QVariant& v) { m_state.LOCAL_USER = v.toString(); });
            read("TileColor", [&](const QVariant& v) { m_state.TILE_COLOR = ColorFromField(v); });
            read("AutoLoop", [&](const QVariant& v) { m_state.AUTOLOOP_FLG = v.toBool(); });
            read("GridColor", [&](const QVariant& v) { m_state.GRIDGRAD_COLOR = ColorFromField(v); });
            read("SetTabEdit", [&](const QVariant& v) { m_state.SETTABEDIT_FLG = v.toBool(); });
            read("ShowTips", [&](const QVariant& v) { m_state.SHOWSTRTIPS_FLG = v.toBool(); });
            read("WinLeft", [&](const QVariant& v) { m_state.WINLEFT = v.toInt(); });
            read("WinTop", [&](const QVariant& v) { m_state.WINTOP = v.toInt(); });
            read("WinHeight", [&](const QVariant& v) { m_state.WINHEIGHT = v.toInt(); });
            read("WinWidth", [&](const QVariant& v) { m_state.WINWIDTH = v.toInt(); });
        }
        t.Close();
    } catch (const ETableError& e) {
        // The pointer can still be null if making the table threw. Closing it lets the next
        // EnsureOpen start from the file again.
        if (ClientDataSet3)
            ClientDataSet3->Close();
        Report(QStringLiteral("The options could not be read: %1").arg(QString::fromStdString(e.what())));
    }
}

// Returns false without a message of its own when the table is not active after EnsureOpen; a
// table error is reported as well.
bool TOptionsRecord::UpDateOptionsFile()
{
    try {
        if (!EnsureOpen())
            return false;
        TTable& t = *ClientDataSet3;
        if (t.IsEmpty()) {
            t.Append();
        } else {
            // Edit applies to the current record, so the move to the first one has to come before
            // it.
            t.First();
            t.Edit();
        }
        const TMainState& s = m_state;
        t.SetValue("Style", s.STYLE_NAME);
        t.SetValue("StartupFolder", s.STRTUPFLDR);
        t.SetValue("WinLeft", s.WINLEFT);
        t.SetValue("WinTop", s.WINTOP);
        t.SetValue("WinHeight", s.WINHEIGHT);
        t.SetValue("WinWidth", s.WINWIDTH);
        t.SetValue("FontName", s.FONT_NAME);
        t.SetValue("FontSize", s.FONT_SIZE);
        // Opaque colours have the top bit set and are stored as negative numbers: 0xFF000000
        // becomes -16777216, and ColorFromField turns it back.
        t.SetValue("FontColor", ColorToField(s.FONT_COLOR));
        t.SetValue("FontBold", s.FONTBOLD_FLG);
        t.SetValue("FontItalic", s.FONTITLIC_FLG);
        t.SetValue("AutoSaveToFldr", s.AUTOSAVEDWN_FLG);
        t.SetValue("DownLoadFldr", s.SENDFILE_PATH);
        t.SetValue("UserNameDisp", s.LOCAL_USER);
        t.SetValue("TileColor", ColorToField(s.TILE_COLOR));
        t.SetValue("AutoLoop", s.AUTOLOOP_FLG);
        t.SetValue("GridColor", ColorToField(s.GRIDGRAD_COLOR));
        t.SetValue("SetTabEdit", s.SETTABEDIT_FLG);
        t.SetValue("LastUpdate", QDateTime::currentDateTime());
        t.SetValue("ShowTips", s.SHOWSTRTIPS_FLG);
        t.Post();
        return true;
    } catch (const ETableError& e) {
        // The table stays open after this method, so the unfinished edit must be ended here.
        if (ClientDataSet3)
            ClientDataSet3->Cancel();
        Report(QStringLiteral("The options could not be saved: %1").arg(QString::fromStdString(e.what())));
        return false;
    }
}

// Sets a few columns of the existing record and leaves the rest as stored, so settings changed in
// the fields but not saved by UpDateOptionsFile are not written along with the window's geometry.
bool TOptionsRecord::UpDateOptionsFileSizes()
{
    bool ok = false;
    try {
        if (EnsureOpen()) {
            TTable& t = *ClientDataSet3;
            if (t.IsEmpty()) {
                t.Append();
            } else {
                t.First();
                t.Edit();
            }
            t.SetValue("WinLeft", m_state.WINLEFT);
            t.SetValue("WinTop", m_state.WINTOP);
            t.SetValue("WinHeight", m_state.WINHEIGHT);
            t.SetValue("WinWidth", m_state.WINWIDTH);
            t.SetValue("LastUpdate", QDateTime::currentDateTime());
            t.SetValue("ShowTips", m_state.SHOWSTRTIPS_FLG);
            t.Post();
            ok = true;
        }
    } catch (const ETableError& e) {
        Report(QStringLiteral("The window size could not be saved: %1").arg(QString::fromStdString(e.what())));
    }
    // Reached after success and failure alike; the next use reopens the table through EnsureOpen.
    if (ClientDataSet3)
        ClientDataSet3->Close();
    return ok;
}

}  // namespace vantelo
