/*
 * Keeps a list of filter entries and rewrites the selected one from four numeric boxes. Choosing
 * an entry looks up its row by the start of its text, loads that row's ranges and presets into the
 * boxes, and lets each resulting change rebuild the entry. A rebuild never reads the old
 * parameters; it takes the row name and writes the text anew from the boxes. Because changes act
 * on whichever entry is selected, the selection must be set before the boxes are loaded. Each
 * rebuild also refreshes the status line and reports it.
 */
#include "TFilterEditor.h"

#include "FilterCatalogue.h"
#include "FilterText.h"
#include "runtime/AVUtils.h"

namespace vantelo {

// A minimum above the maximum takes the maximum with it, so the range never inverts. The old value
// is then clamped again, and the result tells whether that moved it.
bool TParamBox::SetMin(float v)
{
    Min = v;
    if (Max < Min)
        Max = Min;
    return SetValue(Value);
}

// The mirror of SetMin: the minimum is pulled down when needed. In a range of 1 to 100, a new
// maximum of 0 leaves 0 to 0.
bool TParamBox::SetMax(float v)
{
    Max = v;
    if (Min > Max)
        Min = Max;
    return SetValue(Value);
}

bool TParamBox::SetValue(float v)
{
    if (v < Min)
        v = Min;
    if (v > Max)
        v = Max;
    // The comparison comes after clamping, so asking for 500 in a box already at its maximum of
    // 100 is no change and triggers no rewrite.
    if (v == Value)
        return false;
    Value = v;
    return true;
}

namespace {

// No name here is the start of another, so the search order does not matter. A new name that broke
// this would have to stand before the shorter one. Each row also needs its branch in SetupVideo
// and in RewriteVideo.
const char* const kVideoRows[] = {
    "atadenoise", "boxblur", "colorbalance", "crop", "decimate", "delogo", "deshake", "drawbox",
    "drawgrid", "edgedetect", "eq=brightness", "eq=contrast", "eq=saturation", "erosion", "fade", "fps",
    "gradfun", "histeq", "hqdn3d", "hue", "kerndeint", "lenscorrection", "lutyuv", "owdenoise",
    "pad", "pp7", "rotate", "scale", "stereo3d", "thumbnail", "tile", "vignette",
};
const char* const kAudioRows[] = {
    "adelay", "aecho", "afade", "aresample", "asetnsamples", "atempo", "atrim", "chorus", "equalizer", "volume",
};

// The row whose name begins `entry` (compared case-sensitively), or empty.
template <size_t N>
QString MatchRow(const QString& entry, const char* const (&rows)[N])
{
    for (const char* row : rows) {
        const QString name = QString::fromLatin1(row);
        // Matching the beginning lets a rewritten entry find its row again: "boxblur =
        // luma_radius=2:luma_power=2" still gives "boxblur".
        if (entry.startsWith(name, Qt::CaseSensitive))
            return name;
    }
    return {};
}

}  // namespace

TFilterEditor::TFilterEditor(Kind kind) : EditorKind(kind)
{
    // The video group can add its first row at once; the audio group adds nothing until a row is
    // chosen.
    CatalogueRow = kind == Kind::Video ? 0 : -1;
}

const QStringList& TFilterEditor::Catalogue() const
{
    return EditorKind == Kind::Video ? VideoCatalogue() : AudioCatalogue();
}

TPlayerFacts TFilterEditor::CurrentFacts() const { return Facts ? Facts() : TPlayerFacts{}; }

// Appends the selected catalogue row and loads its boxes, or in 3D mode builds the stereo entry
// from the two layout lists.
void TFilterEditor::Add()
{
    const QStringList& rows = Catalogue();
    if (EditorKind == Kind::Video && Mode3D) {
        const QStringList& in = InputLayouts3D();
        const QStringList& out = OutputLayouts3D();
        const QString inCode = Input3D >= 0 && Input3D < in.size() ? LayoutCode(in[Input3D]) : QString();
        const QString outCode = Output3D >= 0 && Output3D < out.size() ? LayoutCode(out[Output3D]) : QString();
        // The 3D entry replaces the whole chain rather than joining it. An index outside its
        // layout list contributes an empty code.
        Chain = QStringList{QStringLiteral("stereo3d = ") + inCode + QLatin1Char(':') + outCode};
        Selected = -1;
        return;
    }
    if (rows.isEmpty() || CatalogueRow < 0 || CatalogueRow >= rows.size() || !CatalogueVisible)
        return;
    const QString row = rows[CatalogueRow];
    Chain << row;
    // Must come before Setup, whose value changes rewrite the selected entry; with the old
    // selection they would rewrite another one.
    Selected = Chain.size() - 1;
    if (EditorKind == Kind::Video) {
        Setup(row);
        // Moves on so that repeated adding walks down the catalogue, and stops at the last row.
        if (CatalogueRow < rows.size() - 1)
            ++CatalogueRow;
    } else {
        Setup(row);
    }
}

void TFilterEditor::Delete()
{
    if (Chain.isEmpty() || Selected < 0 || Selected >= Chain.size())
        return;
    Chain.removeAt(Selected);
    // With nothing selected, later box edits change the boxes but no entry.
    Selected = -1;
}

void TFilterEditor::ClearAll()
{
    Chain.clear();
    Selected = -1;
}

void TFilterEditor::Click(int index)
{
    if (index < 0 || index >= Chain.size())
        return;
    // The catalogue is hidden while the 3D mode is on, and clicks must not load other boxes during
    // that time.
    if (EditorKind == Kind::Video && !CatalogueVisible)
        return;
    Selected = index;
    // A copy, because Setup may replace the text in Chain while it is still working from this
    // entry.
    const QString entry = Chain[index];
    // Loads the presets, not the values written in the entry: clicking a boxblur entry with
    // luma_radius=5 sets it back to 2.
    Setup(entry);
    // Needed when the boxes already held the presets, since Setup then saw no change and rewrote
    // nothing. It also ensures that the final text uses all four boxes after loading.
    if (Selected >= 0 && Selected < Chain.size())
        Rebuild(Chain[Selected], Selected);
}

void TFilterEditor::ChangeBox(int n, float value)
{
    if (n < 0 || n > 3)
        return;
    if (Boxes[n].SetValue(value))
        BoxChanged(n);
}

// Reached from user edits and from SetBox alike, so loading an entry can rewrite it several times
// before its boxes are complete.
void TFilterEditor::BoxChanged(int n)
{
    if (EditorKind == Kind::Video)
        LastChanged = n;
    else if (n != 0)
        return;  // the audio rewrite follows box 1 only
    if (!Chain.isEmpty() && Selected >= 0 && Selected < Chain.size())
        Rebuild(Chain[Selected], Selected);
}

// Within this class, the one place that leaves the 3D mode and shows the catalogue again. Box
// values stay as they are.
void TFilterEditor::Cancel3D()
{
    Chain.clear();
    Selected = -1;
    Mode3D = false;
    CatalogueVisible = true;
}

// Changes visibility only. Values and ranges survive, so the next set-up is compared with what the
// previous entry left behind.
void TFilterEditor::HideParameters()
{
    for (TParamBox& b : Boxes)
        b.Visible = false;
    LabelAVisible = LabelBVisible = false;
    ColoursVisible = false;
}

// In a fresh box at 0, the boxblur radius (0.1 to 20, preset 2) changes twice: the minimum lifts
// it to 0.1, then the preset makes it 2. Each change rebuilds the selected entry and reports a
// status.
void TFilterEditor::SetBox(int n, float min, float max, float step, float value, bool keepStep)
{
    TParamBox& b = Boxes[n];
    // In the order min, max, step, value; each value change is a change of the box.
    if (b.SetMin(min))
        BoxChanged(n);
    if (b.SetMax(max))
        BoxChanged(n);
    // With keepStep the step of the previous entry stays and the argument is ignored.
    if (!keepStep)
        b.Step = step;
    if (b.SetValue(value))
        BoxChanged(n);
    b.Visible = true;
}

void TFilterEditor::Setup(const QString& entry)
{
    // Hiding comes first, so an entry that matches no row ends with no controls on show, and each
    // branch turns on just what it uses.
    HideParameters();
    if (EditorKind == Kind::Video)
        SetupVideo(entry, CurrentFacts());
    else
        SetupAudio(entry);
}

// Finds the row and loads its presets. Ranges tied to the picture or its length come from the
// facts, so without a video they collapse to zero width.
void TFilterEditor::SetupVideo(const QString& entry, const TPlayerFacts& f)
{
    const QString row = MatchRow(entry, kVideoRows);
    if (row.isEmpty())
        return;
    const float W = static_cast<float>(f.Width), H = static_cast<float>(f.Height), F = static_cast<float>(f.Frames);
    // Divisions are done in double and narrowed once, in the box helper.
    const double Wd = f.Width, Hd = f.Height;
    auto labels = [&](const QString& a, const QString& b) {
        LabelA = a;
        LabelAVisible = true;
        // A null second label, passed as {}, leaves that label hidden and its old text in place.
        if (!b.isNull()) {
            LabelB = b;
            LabelBVisible = true;
        }
    };
    auto box = [&](int n, double min, double max, double step, double value) {
        SetBox(n, static_cast<float>(min), static_cast<float>(max), static_cast<float>(step),
               static_cast<float>(value));
    };
    // A tenth of the picture for position and size: 640 by 480 gives 64, 48, 64, 48.
    auto fourXY = [&] {
        box(0, 0, W, 1, Wd / 10);
        box(1, 0, H, 1, Hd / 10);
        box(2, 0, W, 1, Wd / 10);
        box(3, 0, H, 1, Hd / 10);
    };

    if (row == "atadenoise") {
        labels("A", {});
        LabelB = "B";  // set, but stays hidden
        box(0, 0, 0.3, 0.01, 0.02);
    } else if (row == "boxblur") {
        labels("Radius", "Power");
        box(0, 0.1, 20, 0.1, 2);
        box(1, 0.1, 9, 0.1, 2);
    } else if (row == "colorbalance") {
        labels("RGB", "RGB");
        box(0, -1, 1, 0.1, 0.1);
        box(1, -1, 1, 0.1, 0.1);
        box(2, -1, 1, 0.1, 0.1);
    } else if (row == "crop") {
        labels("w / x", "h / y");
        // Half sizes with half offsets select the lower right quarter: for 640 by 480,
        // w=320:h=240:x=320:y=240, which just fits.
        box(0, 0, W, 1, Wd / 2);
        box(1, 0, H, 1, Hd / 2);
        box(2, 0, W, 1, Wd / 2);
        box(3, 0, H, 1, Hd / 2);
    } else if (row == "decimate") {
        labels("cyc/sct", "dup/chr");
        box(0, 0, 1024, 1, 5);
        box(1, 0, 100, 1, 1.1);
        box(2, 0, 100, 1, 15);
        box(3, 0, 1, 1, 1);
    } else if (row == "delogo") {
        labels("x / y", "w / h");
        fourXY();
    } else if (row == "deshake") {
        labels("x / y", "w / h");
        fourXY();
    } else if (row == "drawbox") {
        labels("x / y", "w / h");
        fourXY();
        ColoursVisible = true;
    } else if (row == "drawgrid") {
        labels("w / t", "h / c");
        box(0, 0, W, 1, Wd / 10);
        box(1, 0, H, 1, Hd / 10);
        box(2, 0, W, 1, 2);
        ColoursVisible = true;
    } else if (row == "edgedetect") {
        labels("Low", "High");
        box(0, 0.1, 1, 0.1, 0.1);
        box(1, 0.1, 1, 0.1, 0.1);
    } else if (row == "eq=brightness") {
        labels("brightnes", {});
        box(0, -1, 1, 0.1, 0.1);
    } else if (row == "eq=contrast") {
        labels("contrast", {});
        box(0, -2, 2, 0.1, 0.1);
    } else if (row == "eq=saturation") {
        labels("saturatio", {});
        box(0, 0.1, 3, 0.1, 0.1);
    } else if (row == "erosion") {
        labels("erosion", {});
        box(0, 1, 65000, 1, 1);
    } else if (row == "fade") {
        labels("Begin", "End");
        box(0, 1, F, 1, 1);
        // In a video shorter than 100 frames the preset is clamped to the last frame count, so 60
        // frames give 60.
        box(1, 1, F, 1, 100);
        box(2, 0, 1, 1, 0);
        ColoursVisible = true;
    } else if (row == "fps") {
        labels("fps", {});
        box(0, 1, 240, 1, 24);
    } else if (row == "gradfun") {
        labels("Strength", "Radius");
        box(0, 0.51, 64, 0.1, 1.2);
        box(1, 8, 32, 1, 8);
    } else if (row == "histeq") {
        labels("Strength", "Intensity");
        box(0, 0, 1, 0.1, 0.2);
        box(1, 0, 1, 0.1, 0.2);
    } else if (row == "hqdn3d") {
        labels("lums/chrm spc", "lums/chrm tmp");
        box(0, 0, 10, 1, 4);
        box(1, 0, 10, 1, 6);
        box(2, 0, 10, 1, 4);
        box(3, 0, 10, 1, 6);
    } else if (row == "hue") {
        labels("h/b", "s");
        box(0, 0, 360, 1, 0);
        box(1, -10, 10, 1, 1);
        box(2, -10, 10, 1, 0);
    } else if (row == "kerndeint") {
        labels("ths/map", "ord/shp");
        box(0, 0, 255, 1, 0);
        box(1, 0, 1, 1, 0);
        box(2, 0, 1, 1, 0);
        box(3, 0, 1, 1, 0);
    } else if (row == "lenscorrection") {
        labels("cx/k1", "cy/k2");
        box(0, 0, 1, 0.1, 0.01);
        box(1, 0, 1, 0.1, 0.01);
        box(2, 0, 1, 0.1, 0.01);
        box(3, 0, 1, 0.1, 0);
    } else if (row == "lutyuv") {
        labels("u", "v");
        box(0, 0, 256, 1, 0);
        box(1, 0, 256, 1, 0);
    } else if (row == "owdenoise") {
        labels("d/cs", "ls");
        box(0, 8, 16, 0.1, 8);
        box(1, 0, 1000, 1, 0);
        box(2, 0, 1000, 1, 0);
    } else if (row == "pad") {
        labels("w / x", "h / y");
        // The limit allows a frame up to five times the picture. A width of 853 gives 426.5,
        // rounded here to 426; without this the "####" picture would round the half away from zero
        // and write 427.
        box(0, 0, 5 * Wd, 1, RoundHalfEven(Wd / 2));
        box(1, 0, 5 * Hd, 1, RoundHalfEven(Hd / 2));
        box(2, 0, W, 1, 1);
        box(3, 0, H, 1, 1);
        ColoursVisible = true;
    } else if (row == "pp7") {
        labels("qp", "mode");
        box(0, 0, 63, 1, 7);
        box(1, 0, 2, 1, 0);
    } else if (row == "rotate") {
        labels("ang/ow", "oh/bil");
        box(0, 0, 360, 1, 45);
        // The one call with keepStep, so the 0 given as step is never stored.
        SetBox(1, 1, W, 0, 100, true);
        box(2, 1, H, 1, 100);
        // Equal limits pin this box to 1.
        box(3, 1, 1, 1, 1);
        ColoursVisible = true;
    } else if (row == "scale") {
        labels("w", "h");
        box(0, 1, 1500, 1, 7);
        box(1, 1, 1500, 1, 1);
    } else if (row == "stereo3d") {
        // Loads no boxes. The next Add takes the 3D branch, and clicks are ignored until the
        // catalogue is visible again.
        Mode3D = true;
        CatalogueVisible = false;
    } else if (row == "thumbnail") {
        labels("thumbnail", {});
        box(0, 1, 1024, 1, 24);
    } else if (row == "tile") {
        labels("grd/mrg", "tile/pad");
        box(0, 2, 7, 1, 2);
        box(1, 4, 49, 1, 4);
        box(2, 1, 100, 1, 1);
        box(3, 1, 100, 1, 1);
        ColoursVisible = true;
    } else if (row == "vignette") {
        labels("ang/y", "x/mode");
        box(0, 1, 360, 1, 1);
        box(1, 1, 1024, 1, 10);
        box(2, 1, 1024, 1, 1);
        box(3, 1, 2, 1, 1);
    }
}

// Works like SetupVideo but with fixed ranges only, so it needs no player facts. During loading
// just box 0 causes rewrites.
void TFilterEditor::SetupAudio(const QString& entry)
{
    const QString row = MatchRow(entry, kAudioRows);
    if (row.isEmpty())
        return;
    auto labels = [&](const QString& a, const QString& b) {
        LabelA = a;
        LabelAVisible = true;
        if (!b.isNull()) {
            LabelB = b;
            LabelBVisible = true;
        }
    };
    auto box = [&](int n, double min, double max, double step, double value) {
        SetBox(n, static_cast<float>(min), static_cast<float>(max), static_cast<float>(step),
               static_cast<float>(value));
    };
    if (row == "adelay") {
        labels("A", "B");
        box(0, 0, 10000, 10, 1000);
        box(1, 0, 10000, 10, 1000);
    } else if (row == "aecho") {
        labels("in/del", "out/dec");
        box(0, 0.1, 1, 0.1, 0.6);
        box(1, 0.1, 1, 0.1, 0.3);
        box(2, 0, 90000, 100, 1000);
        box(3, 0.1, 1, 0.1, 0.1);
    } else if (row == "afade") {
        labels("typ/ss", "st/d");
        box(0, 0, 1, 1, 0);
        box(1, 0, 50000, 1000, 1000);
        box(2, 0, 50000, 1000, 1000);
        box(3, 0, 50000, 1000, 1000);
    } else if (row == "aresample") {
        labels("resamp", {});
        box(0, 0.015, 90000, 1000, 44000);
    } else if (row == "asetnsamples") {
        labels("n", "p");
        box(0, 1, 1024, 10, 1000);
        box(1, 0, 1, 1, 1);
    } else if (row == "atempo") {
        labels("atempo", {});
        box(0, 0.5, 2, 0.1, 1);
    } else if (row == "atrim") {
        labels("strt", "end");
        box(0, 1, 1024, 10, 10);
        box(1, 1, 1024, 10, 101);
    } else if (row == "chorus") {
        labels("In/Dly", "Out/dcy");
        box(0, 0, 1, 0.1, 0.4);
        box(1, 0, 1, 0.1, 0.3);
        box(2, 0, 50000, 100, 1000);
        box(3, 0, 50000, 1000, 1000);
    } else if (row == "equalizer") {
        labels("frq/Typ", "wid/Hz");
        box(0, 1, 70000, 100, 1000);
        box(1, 0, 3, 1, 1);
        box(2, 0, 50000, 100, 200);
        box(3, -10, 50, 1, 10);
    } else if (row == "volume") {
        labels("Vol", {});
        box(0, 0.1, 4, 0.1, 1);
    }
}

QString TFilterEditor::StatusText(const TPlayerFacts& f) const
{
    // The three texts go in with one arg call, so a percent sign inside one of them is not taken
    // for a placeholder.
    return QStringLiteral("Position: %1     Duration: %2       Approx Total Frames: %3")
        .arg(QString::fromStdString(FormatTimeText(f.Position, false)),
             QString::fromStdString(FormatTimeText(f.Duration, false)), FormatG(f.Frames));
}

// Rewrites one entry and reports it. When the rewrite is empty, as for stereo3d, the entry stays
// untouched but the status is still sent.
void TFilterEditor::Rebuild(const QString& entry, int index)
{
    const QString status = StatusText(CurrentFacts());
    // Kept in its own string because entry may refer to the very list element that is replaced
    // below.
    const QString rewritten = Rewrite(entry);
    if (!rewritten.isEmpty() && index >= 0 && index < Chain.size())
        Chain[index] = rewritten;
    Status = status + QStringLiteral(" - ") + rewritten;
    // Called last, so a listener already finds the new chain text and status.
    if (OnStatus)
        OnStatus(Status);
}

QString TFilterEditor::Rewrite(const QString& entry) const
{
    return EditorKind == Kind::Video ? RewriteVideo(entry) : RewriteAudio(entry);
}

// Takes only the row name from the entry; parameters already in it are dropped and written anew
// from the boxes.
QString TFilterEditor::RewriteVideo(const QString& entry) const
{
    const QString name = MatchRow(entry, kVideoRows);
    // The stereo3d text is composed in Add from the layout lists, not from boxes, so an empty
    // result protects it.
    if (name.isEmpty() || name == "stereo3d")
        return {};
    // g keeps up to 15 digits and writes zero as "0"; p rounds to its picture and writes zero as
    // nothing. The choice for each parameter decides its text.
    auto g = [&](int n) { return FormatG(Boxes[n].Value); };
    auto p = [&](int n, const char* pattern) { return FormatPicture(Boxes[n].Value, pattern); };
    const QStringList& colours = ColourList();
    // The trimmed colour serves all branches but fade, which uses the untrimmed one. No valid
    // selection gives an empty colour.
    const QString colourRaw = Colour >= 0 && Colour < colours.size() ? colours[Colour] : QString();
    const QString colour = colourRaw.trimmed();
    const QString head = name + QStringLiteral(" = ");

    if (name == "atadenoise")
        return head + p(0, "#.##") + "a";
    if (name == "boxblur")
        return head + "luma_radius=" + p(0, "##.#") + ":luma_power=" + p(1, "##.#");
    if (name == "colorbalance")
        return head + "rs=" + p(0, "#.#") + ":gs=" + p(1, "#.#") + ":bs=" + p(2, "#.#");
    if (name == "crop")
        return head + "w=" + g(0) + ":h=" + g(1) + ":x=" + g(2) + ":y=" + g(3);
    if (name == "decimate") {
        // Only the box changed last is written. Loading the presets into fresh boxes changes 0 to
        // 3 in turn, so the result is "decimate = ppsrc=1".
        switch (LastChanged) {
        case 0: return head + "cycle=" + g(0);
        case 1: return head + "dupthresh=" + g(1);
        case 2: return head + "sctthresh=" + g(2);
        case 3: return head + "ppsrc=" + g(3);
        default: return head;
        }
    }
    if (name == "delogo")
        return head + "x=" + g(0) + ":y=" + g(1) + ":w=" + g(2) + ":h=" + g(3);
    if (name == "deshake")
        return head + "w=" + g(0) + ":h=" + g(1) + ":x=" + g(2) + ":y=" + g(3);
    if (name == "drawbox")
        return head + "x=" + g(0) + ":y=" + g(1) + ":w=" + g(2) + ":h=" + g(3) + ":color=" + colour;
    if (name == "drawgrid")
        return head + "w=" + g(0) + ":h=" + g(1) + ":t=" + g(2) + ":color=" + colour;
    if (name == "edgedetect")
        return head + "low=" + p(0, "#.#") + ":high=" + p(1, "#.#");
    // The row name already holds the option, so the value simply follows: "eq=contrast = .1".
    if (name == "eq=brightness" || name == "eq=contrast" || name == "eq=saturation")
        return head + p(0, "#.#");
    if (name == "erosion")
        return head + p(0, "#####");
    if (name == "fade")
        return name + "=" + (Boxes[2].Value == 1 ? "out:" : "in:") + p(0, "#####") + ":" + p(1, "#####") +
               ":color=" + colourRaw;
    if (name == "fps")
        return head + p(0, "#####");
    if (name == "gradfun")
        return head + "strength=" + p(0, "##.#") + ":radius=" + p(1, "##");
    if (name == "histeq")
        return head + "strength=" + p(0, "#.#") + ":intensity=" + p(1, "#.#");
    if (name == "hqdn3d")
        return head + "luma_spatial=" + g(0) + ":chroma_spatial=" + g(1) + ":luma_tmp=" + g(2) +
               ":chroma_tmp=" + g(3);
    if (name == "hue")
        return head + "h=" + g(0) + ":s=" + g(1) + ":b=" + g(2);
    if (name == "kerndeint")
        return head + "thresh=" + g(0) + ":map=" + g(1) + ":order=" + g(2) + ":sharp=" + g(3);
    if (name == "lenscorrection")
        return head + "cx=" + g(0) + ":cy=" + g(1) + ":k1=" + g(2) + ":k2=" + g(3);
    if (name == "lutyuv")
        return head + "u=" + g(0) + ":v=" + g(1);
    if (name == "owdenoise")
        return head + "depth=" + g(0) + ":ls=" + g(1) + ":cs=" + g(2);
    if (name == "pad")
        return head + "width=" + p(0, "####") + ":height=" + p(1, "####") + ":x=" + p(2, "####") + ":y=" +
               p(3, "####") + ":color=" + colour;
    if (name == "pp7") {
        const float m = Boxes[1].Value;
        // The comparison is exact: 0, 1 and 2 give a word, and a value between them leaves the
        // mode empty.
        const char* mode = m == 0 ? "hard" : m == 1 ? "medium" : m == 2 ? "soft" : "";
        return head + "qp=" + p(0, "##") + ":mode=" + mode;
    }
    if (name == "rotate")
        return head + "a=" + p(0, "####") + ":ow=" + p(1, "####") + ":oh=" + p(2, "####") + ":bilinear=" +
               p(3, "####") + ":c=" + colour;
    if (name == "scale")
        return head + "w=" + p(0, "##.#") + ":h=" + p(1, "##");
    if (name == "thumbnail")
        return name + "=" + p(0, "####");
    // Box 0 gives both sides of the grid, so 3 becomes "3x3". The frame count is box 1 by itself;
    // its range of 4 to 49 spans grids from 2x2 to 7x7.
    if (name == "tile")
        return head + p(0, "##") + "x" + p(0, "##") + ":nb_frames=" + p(1, "##") + ":margin=" + p(2, "##") +
               ":padding=" + p(3, "##") + ":color=" + colour;
    if (name == "vignette")
        return head + "a=" + p(0, "####") + ":x0=" + p(1, "####") + ":y0=" + p(2, "####") + ":mode=" +
               (Boxes[3].Value == 1 ? "backward" : "forward");
    // Reached by a table row without a branch above; Rebuild then leaves the entry as it was.
    return {};
}

// Same principle as RewriteVideo, but the text between name and first value differs from row to
// row, so there is no shared head.
QString TFilterEditor::RewriteAudio(const QString& entry) const
{
    const QString name = MatchRow(entry, kAudioRows);
    if (name.isEmpty())
        return {};
    auto g = [&](int n) { return FormatG(Boxes[n].Value); };
    auto p = [&](int n, const char* pattern) { return FormatPicture(Boxes[n].Value, pattern); };
    if (name == "adelay")
        return name + " = " + p(0, "#######") + "|" + g(1);
    if (name == "aecho")
        return name + " = " + p(0, "#.#") + ":ss=" + g(1) + ":st=" + g(2) + ":d=" + g(3);
    if (name == "afade")
        return name + "=t=" + (Boxes[0].Value == 1 ? "out" : "in") + ":" + g(1) + ":" + g(2) + ":" + g(3);
    if (name == "aresample")
        return name + "= " + p(0, "######");
    if (name == "asetnsamples")
        return name + " =n= " + p(0, "#######") + ":p=" + g(1);
    if (name == "atempo")
        return name + "= " + p(0, "#.#");
    if (name == "atrim")
        return name + " = " + p(0, "####") + ": " + p(1, "####");
    if (name == "chorus")
        return name + " = " + p(0, "#.#") + ":" + p(1, "#.#") + ":" + g(2) + ":" + g(3) + ":1.0:1.0";
    if (name == "equalizer") {
        // Rounded before the choice, so values between the steps still pick a letter: 0.5 becomes
        // 0 and "h", while 1.5 and 2.5 both become 2 and "o".
        const double t = RoundHalfEven(Boxes[1].Value);
        const char* type = t == 1 ? "q" : t == 2 ? "o" : t == 3 ? "s" : "h";
        return name + "=f=" + p(0, "#####") + ":width_type=" + type + ":w=" + g(2) + ":g=" + g(3);
    }
    if (name == "volume")
        return name + "= " + p(0, "#.#");
    return {};
}

}  // namespace vantelo
