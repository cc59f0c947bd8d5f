// The editor's model: number formats, and every catalogue row with an editor
// added to an empty chain (fresh boxes, a 160x120 clip of 25 frames, or none).
#include "filters/FilterCatalogue.h"
#include "filters/FilterChain.h"
#include "filters/FilterRules.h"
#include "filters/FilterText.h"
#include "filters/TFilterEditor.h"

#include <QRegularExpression>
#include <clocale>
#include <gtest/gtest.h>
#include <ostream>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace vantelo {
namespace {

TEST(FilterText, NumberFormats)
{
    EXPECT_EQ(FormatG(2.0f), "2");
    EXPECT_EQ(FormatG(0.5f), "0.5");
    EXPECT_EQ(FormatG(639.5f), "639.5");
    // The float is widened to double and written with 15 significant digits, so its rounding error
    // shows. The lenscorrection row below has 0.00999999977648258 for the same reason.
    EXPECT_EQ(FormatG(0.1f), "0.100000001490116");
    EXPECT_EQ(FormatG(-1.5f), "-1.5");
    EXPECT_EQ(FormatG(0.0f), "0");
    EXPECT_EQ(FormatG(25.0), "25");

    struct Row {
        double value;
        const char* pattern;
        const char* text;
    };
    // A # stands for a digit that is written only when needed: 0.5 gives ".5" without a leading
    // zero, and 0.04 rounds to nothing at all, not even "0". Halves round away from zero, so 0.25
    // gives ".3" and -0.25 gives "-.3". Whole digits are never cut to the pattern's length:
    // 1234.56 under "##" gives "1235".
    const Row rows[] = {
        {0.5, "#.#", ".5"},      {2.0, "##.#", "2"},     {0.04f, "#.#", ""},     {0.25, "#.#", ".3"},
        {-0.25, "#.#", "-.3"},   {0.02f, "#.##", ".02"}, {1.5, "##", "2"},       {2.5, "##", "3"},
        {1234.56, "##", "1235"}, {0.1f, "#.#", ".1"},    {1.2f, "##.#", "1.2"},  {0.0, "#####", ""},
        {9.96, "#.#", "10"},     {44000, "######", "44000"}, {-0.04, "#.#", ""}, {0.15f, "#.#", ".2"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatPicture(r.value, r.pattern), r.text) << r.value << " " << r.pattern;
    // Here halves go to the even neighbour, so 2.5 gives 2 where FormatPicture gives "3". The two
    // are not interchangeable.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(60.5), 60);
}

TEST(FilterText, NumbersIgnoreTheLocale)
{
    // German writes a decimal comma, which would split the arguments of a filter. setlocale
    // returns null when the locale is not installed; the numeric locale then stays as it was and
    // the checks still run.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(FormatG(639.5f), "639.5");
    EXPECT_EQ(FormatPicture(0.5, "#.#"), ".5");
    if (old)
        std::setlocale(LC_NUMERIC, "C");
}

// The editor takes the facts as a callable, so the tests assign this function itself and not its
// result.
TPlayerFacts Clip() { return {160, 120, 25, 0.5, 1}; }

// The row added to an empty chain of a fresh editor gives `entry`.
struct AddRow {
    // RowOf takes the first row that begins with this text, so it must be long enough to tell
    // neighbours apart, as with the eq= rows.
    const char* row;     // beginning of the catalogue row
    const char* entry;   // the chain's entry after the add
    const char* labelA;  // visible label A, or null when hidden
    const char* labelB;
    int boxes;           // boxes shown
    bool colours;
};

// Many start values follow from the 160x120 clip: crop takes half of each side (80 and 60), delogo
// a tenth (16 and 12), pad 1.2 times each (192 and 144). Spaces round the first "=" often show
// that the editor has rewritten the entry, where the catalogue's text has none. decimate shows
// four boxes but writes just one of them.
const AddRow kVideoRows[] = {
    {"atadenoise", "atadenoise = .02a", "A", nullptr, 1, false},
    {"boxblur", "boxblur = luma_radius=2:luma_power=2", "Radius", "Power", 2, false},
    {"colorbalance", "colorbalance = rs=.1:gs=.1:bs=.1", "RGB", "RGB", 3, false},
    {"colorlevels", "colorlevels=rimin=0.039:gimin=0.039:bimin=0.039:rimax=0.96:gimax=0.96:bimax=0.96", nullptr,
     nullptr, 0, false},
    {"crop", "crop = w=80:h=60:x=80:y=60", "w / x", "h / y", 4, false},
    {"decimate", "decimate = scthresh=15", "cyc/sct", "dup/chr", 4, false},
    {"delogo", "delogo = x=16:y=12:w=16:h=12", "x / y", "w / h", 4, false},
    {"deshake", "deshake = w=16:h=12:x=16:y=12", "x / y", "w / h", 4, false},
    {"drawbox", "drawbox = x=16:y=12:w=16:h=12:color=red", "x / y", "w / h", 4, true},
    {"drawgrid", "drawgrid = w=16:h=12:t=2:color=red", "w / t", "h / c", 3, true},
    {"edgedetect", "edgedetect = low=.1:high=.1", "Low", "High", 2, false},
    {"eq=brightness", "eq=brightness = .1", "brightnes", nullptr, 1, false},
    {"eq=contrast", "eq=contrast = .1", "contrast", nullptr, 1, false},
    {"eq=saturation", "eq=saturation = .1", "saturatio", nullptr, 1, false},
    {"erosion", "erosion = 1", "erosion", nullptr, 1, false},
    {"fade", "fade=in:1:25:color=red", "Begin", "End", 3, true},
    {"fps", "fps = 24", "fps", nullptr, 1, false},
    {"gradfun", "gradfun = strength=1.2:radius=8", "Strength", "Radius", 2, false},
    {"histeq", "histeq = strength=.2:intensity=.2", "Strength", "Intensity", 2, false},
    {"hqdn3d", "hqdn3d = luma_spatial=4:chroma_spatial=6:luma_tmp=4:chroma_tmp=6", "lums/chrm spc",
     "lums/chrm tmp", 4, false},
    {"hue", "hue = h=0:s=1:b=0", "h/b", "s", 3, false},
    // Every value it sets up is the fresh box's: nothing changes, nothing is rewritten.
    {"kerndeint", "kerndeint=thresh=10:map=1:order=0:sharp=0:twoway=0", "ths/map", "ord/shp", 4, false},
    {"lenscorrection", "lenscorrection = cx=0.00999999977648258:cy=0.00999999977648258:k1=0.00999999977648258:k2=0",
     "cx/k1", "cy/k2", 4, false},
    {"lutyuv", "lutyuv=u=128:v=128", "u", "v", 2, false},
    {"negate", "negate", nullptr, nullptr, 0, false},
    {"owdenoise", "owdenoise = depth=8:ls=0:cs=0", "d/cs", "ls", 3, false},
    {"pad", "pad = width=192:height=144:x=1:y=1:color=red", "w / x", "h / y", 4, true},
    {"pp7", "pp7 = qp=7:mode=hard", "qp", "mode", 2, false},
    {"rotate", "rotate = a=45:ow=100:oh=100:bilinear=1:c=red", "ang/ow", "oh/bil", 4, true},
    {"scale", "scale = w=160:h=120", "w", "h", 2, false},
    {"thumbnail", "thumbnail=24", "thumbnail", nullptr, 1, false},
    {"tile", "tile = 2x2:nb_frames=4:margin=1:padding=1:color=red", "grd/mrg", "tile/pad", 4, true},
    {"vignette", "vignette = a=1:x0=10:y0=1:mode=backward", "ang/y", "x/mode", 4, false},
};

int RowOf(const QStringList& catalogue, const char* start)
{
    // The comparison is case-sensitive, and the result is -1 when no row fits, so callers check it
    // before they use it as an index.
    for (int i = 0; i < catalogue.size(); ++i)
        if (catalogue[i].startsWith(QLatin1String(start)))
            return i;
    return -1;
}

void ExpectView(const TFilterEditor& e, const AddRow& r)
{
    EXPECT_EQ(e.LabelAVisible, r.labelA != nullptr) << r.row;
    // A hidden label may still hold a text, so the text is compared only when the label is shown.
    if (r.labelA) {
        EXPECT_EQ(e.LabelA, r.labelA) << r.row;
    }
    EXPECT_EQ(e.LabelBVisible, r.labelB != nullptr) << r.row;
    if (r.labelB) {
        EXPECT_EQ(e.LabelB, r.labelB) << r.row;
    }
    int shown = 0;
    for (const TParamBox& b : e.Boxes)
        shown += b.Visible;
    EXPECT_EQ(shown, r.boxes) << r.row;
    EXPECT_EQ(e.ColoursVisible, r.colours) << r.row;
}

TEST(FilterEditor, VideoCatalogue)
{
    const QStringList& rows = VideoCatalogue();
    // The tests rely on this count: 47 is used further down as the index of the last row, so a new
    // row means changing both.
    ASSERT_EQ(rows.size(), 48);
    EXPECT_EQ(rows.first(), "atadenoise = 0a");
    EXPECT_EQ(rows.last(), "zoompan=z='min(zoom+0.0015,1.5)':d=700:x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)'");
    // The catalogue must already be in QStringList's default order, which is case-sensitive.
    QStringList sorted = rows;
    sorted.sort();
    EXPECT_EQ(sorted, rows);
    EXPECT_EQ(AudioCatalogue().size(), 20);
    EXPECT_EQ(ColourList().size(), 15);
    EXPECT_EQ(InputLayouts3D().size(), 14);
    EXPECT_EQ(OutputLayouts3D().size(), 32);
}

TEST(FilterEditor, VideoRowsAddedToAnEmptyChain)
{
    for (const AddRow& r : kVideoRows) {
        // Each row needs a fresh editor. The boxes keep their values from one entry to the next,
        // and an entry is rewritten only when its set-up changes one of them.
        TFilterEditor e(TFilterEditor::Kind::Video);
        e.Facts = Clip;
        e.CatalogueRow = RowOf(VideoCatalogue(), r.row);
        ASSERT_GE(e.CatalogueRow, 0) << r.row;
        e.Add();
        ASSERT_EQ(e.Chain.size(), 1) << r.row;
        EXPECT_EQ(e.Chain[0], r.entry) << r.row;
        // Add also selects the new entry, so box changes that follow apply to it.
        EXPECT_EQ(e.Selected, 0);
        ExpectView(e, r);
    }
}

TEST(FilterEditor, AtadenoiseKeepsLabelBTextHidden)
{
    TFilterEditor e(TFilterEditor::Kind::Video);
    // The old text is set first to show that the set-up replaces the label's text even though it
    // hides the label.
    e.LabelB = "other";
    e.Setup("atadenoise = 0a");
    EXPECT_EQ(e.LabelB, "B");
    EXPECT_FALSE(e.LabelBVisible);
}

TEST(FilterEditor, RangesWithoutAVideo)
{
    // W, H and F are 0: the boxes' values do not move, the entry keeps its text.
    TFilterEditor e(TFilterEditor::Kind::Video);
    e.CatalogueRow = RowOf(VideoCatalogue(), "crop");
    e.Add();
    // No box value moves, so nothing triggers a rewrite and the catalogue's own numbers and
    // spelling stay.
    EXPECT_EQ(e.Chain[0], "crop=w=100:h=100:x=12:y=34");
    EXPECT_EQ(e.Boxes[0].Max, 0);
    // fade's range 1..0 collapses to 0..0: both boxes end at 0, which writes no digits.
    TFilterEditor f(TFilterEditor::Kind::Video);
    f.CatalogueRow = RowOf(VideoCatalogue(), "fade");
    f.Add();
    // Zero has no digits in these number formats, so both fields between the colons are empty.
    EXPECT_EQ(f.Chain[0], "fade=in:::color=red");
    // scale starts at a usual picture size instead.
    TFilterEditor g(TFilterEditor::Kind::Video);
    g.CatalogueRow = RowOf(VideoCatalogue(), "scale");
    g.Add();
    EXPECT_EQ(g.Chain[0], "scale = w=320:h=240");
}

TEST(FilterEditor, VideoEdgeCases)
{
    TFilterEditor e(TFilterEditor::Kind::Video);
    e.Facts = Clip;
    QStringList status;
    // Each status message is kept in the list, and the checks below look at the last one.
    e.OnStatus = [&](const QString& s) { status << s; };

    // decimate after box 2 changes.
    e.CatalogueRow = RowOf(VideoCatalogue(), "decimate");
    e.Add();
    // Boxes are counted from 0 here, so this is box 2. decimate writes only the box changed last:
    // scthresh=15 from the set-up gives way to dupthresh=3.
    e.ChangeBox(1, 3);
    EXPECT_EQ(e.Chain.last(), "decimate = dupthresh=3");
    EXPECT_TRUE(status.last().endsWith("Approx Total Frames: 25 - decimate = dupthresh=3"))
        << status.last().toStdString();

    // pp7 with box 2 at 1 and at 1.5.
    e.CatalogueRow = RowOf(VideoCatalogue(), "pp7");
    e.Add();
    e.ChangeBox(1, 1);
    EXPECT_EQ(e.Chain.last(), "pp7 = qp=7:mode=medium");
    // The modes belong to exact values. 1 means medium, but 1.5 matches none of them and leaves
    // the mode empty.
    e.ChangeBox(1, 1.5f);
    EXPECT_EQ(e.Chain.last(), "pp7 = qp=7:mode=");

    // tile with box 1 at 3.
    e.CatalogueRow = RowOf(VideoCatalogue(), "tile");
    e.Add();
    // One box sets both sides of the grid, so 3 gives 3x3.
    e.ChangeBox(0, 3);
    EXPECT_TRUE(e.Chain.last().startsWith("tile = 3x3")) << e.Chain.last().toStdString();

    // eq=contrast at 0.04: nothing after the name.
    e.CatalogueRow = RowOf(VideoCatalogue(), "eq=contrast");
    e.Add();
    // The format keeps one decimal, so 0.04 rounds away and leaves the option without a value.
    e.ChangeBox(0, 0.04f);
    EXPECT_EQ(e.Chain.last(), "eq=contrast = ");

    // A value outside the range is clamped.
    e.ChangeBox(0, 7);
    // The box's range ends at 2, so 7 is brought down to 2 before the entry is written.
    EXPECT_EQ(e.Chain.last(), "eq=contrast = 2");
}

TEST(FilterEditor, AddWalksTheCatalogueAndRepeatsKeepCatalogueText)
{
    TFilterEditor e(TFilterEditor::Kind::Video);
    e.Facts = Clip;
    e.CatalogueRow = RowOf(VideoCatalogue(), "boxblur");
    e.Add();
    // Adding a video entry moves the catalogue on to the next row, which is why the row is set
    // again before the second add.
    EXPECT_EQ(e.CatalogueRow, RowOf(VideoCatalogue(), "boxblur") + 1);
    e.CatalogueRow = RowOf(VideoCatalogue(), "boxblur");
    e.Add();
    // The same row again: the set-up changes no box, so no rewrite.
    EXPECT_EQ(e.Chain[1], "boxblur=luma_radius=2:luma_power=1");
    // Clicking it rewrites it with the values it shows.
    e.Click(1);
    // A click reads the boxes from the entry's text, so the power is 1 and not the 2 that the
    // boxes held before.
    EXPECT_EQ(e.Chain[1], "boxblur = luma_radius=2:luma_power=1");
    // A tuned entry clicked keeps its values, also after another entry was set up.
    e.ChangeBox(0, 10);
    EXPECT_EQ(e.Chain[1], "boxblur = luma_radius=10:luma_power=1");
    // The other entry loads its own values into the shared boxes. The next click can therefore get
    // 10 and 1 back only from the text of entry 1.
    e.Click(0);
    e.Click(1);
    EXPECT_EQ(e.Chain[1], "boxblur = luma_radius=10:luma_power=1");
    EXPECT_EQ(e.Boxes[0].Value, 10);
    EXPECT_EQ(e.Boxes[1].Value, 1);

    e.CatalogueRow = 47;
    e.Add();
    // There is no row after the last one, so the catalogue stays where it is.
    EXPECT_EQ(e.CatalogueRow, 47);

    // An entry matching no row: boxes hide, the status ends with " - ".
    e.Chain << "negate";
    e.Click(e.Chain.size() - 1);
    EXPECT_TRUE(e.Status.endsWith(" - "));
    EXPECT_FALSE(e.Boxes[0].Visible);
    EXPECT_EQ(e.Chain.last(), "negate");

    e.Selected = 0;
    e.Delete();
    // The chain held four entries: two boxblur, the last catalogue row and negate. Delete removes
    // the selected one and clears the selection, so the second call finds nothing to remove.
    EXPECT_EQ(e.Chain.size(), 3);
    e.Delete();  // nothing selected any more
    EXPECT_EQ(e.Chain.size(), 3);
    e.ClearAll();
    EXPECT_TRUE(e.Chain.isEmpty());
}

TEST(FilterEditor, StereoMode)
{
    TFilterEditor e(TFilterEditor::Kind::Video);
    e.Chain << "negate";
    e.CatalogueRow = RowOf(VideoCatalogue(), "stereo3d");
    // For stereo3d the first Add only switches to the two layout lists and hides the catalogue.
    // The Add after the layouts are chosen writes the entry.
    e.Add();
    EXPECT_TRUE(e.Mode3D);
    EXPECT_FALSE(e.CatalogueVisible);
    e.Input3D = 0;
    // indexOf matches the expression against the whole item, so the trailing .* is needed. Only
    // the code before the space reaches the entry.
    e.Output3D = OutputLayouts3D().indexOf(QRegularExpression("^arcd .*"));
    e.Add();
    // The stereo entry stands alone: the negate that was in the chain is gone, and cancelling does
    // not bring it back.
    EXPECT_EQ(e.Chain, QStringList{"stereo3d = sbsl:arcd"});
    e.Click(0);  // not while the catalogue is hidden
    EXPECT_EQ(e.Chain, QStringList{"stereo3d = sbsl:arcd"});
    e.Cancel3D();
    EXPECT_TRUE(e.Chain.isEmpty());
    EXPECT_TRUE(e.CatalogueVisible);
    EXPECT_FALSE(e.Mode3D);
}

// The spaces belong to what each rule writes, as in "atempo= 1" or "=n= 1000", and are compared
// exactly. EveryRowBuildsAFilterGraph checks that FFmpeg accepts these spellings.
const AddRow kAudioRows[] = {
    // The entry holds every box's start value, not only box 1's.
    {"adelay", "adelay = 1000|1000", "A", "B", 2, false},
    {"aecho", "aecho = in_gain=.6:out_gain=.3:delays=1000:decays=.1", "in/del", "out/dec", 4, false},
    {"afade", "afade=t=in:1000:1000:1000", "typ/ss", "st/d", 4, false},
    {"aformat", "aformat=sample_fmts=u8|s16:channel_layouts=stereo", nullptr, nullptr, 0, false},
    {"aresample", "aresample= 44000", "resamp", nullptr, 1, false},
    {"asetnsamples", "asetnsamples =n= 1000:p=1", "n", "p", 2, false},
    {"atempo", "atempo= 1", "atempo", nullptr, 1, false},
    {"atrim", "atrim = 10: 101", "strt", "end", 2, false},
    {"chorus", "chorus = .4:.3:1000:1000:1.0:1.0", "In/Dly", "Out/dcy", 4, false},
    {"compand=points=-80/-80|-12", "compand=points=-80/-80|-12/-12|0/-6.8|20/1.9", nullptr, nullptr, 0, false},
    {"equalizer", "equalizer=f=1000:width_type=q:w=200:g=10", "frq/Typ", "wid/Hz", 4, false},
    {"volume", "volume= 1", "Vol", nullptr, 1, false},
};

TEST(FilterEditor, AudioRowsAddedToAnEmptyChain)
{
    for (const AddRow& r : kAudioRows) {
        TFilterEditor e(TFilterEditor::Kind::Audio);
        e.CatalogueRow = RowOf(AudioCatalogue(), r.row);
        ASSERT_GE(e.CatalogueRow, 0) << r.row;
        const int row = e.CatalogueRow;
        e.Add();
        // Unlike the video editor, the audio editor keeps its catalogue row after an add.
        EXPECT_EQ(e.CatalogueRow, row);
        ASSERT_EQ(e.Chain.size(), 1);
        EXPECT_EQ(e.Chain[0], r.entry) << r.row;
        ExpectView(e, r);
    }
}

TEST(FilterEditor, AudioEdgeCases)
{
    TFilterEditor e(TFilterEditor::Kind::Audio);
    e.Add();  // no catalogue row selected yet
    EXPECT_TRUE(e.Chain.isEmpty());

    // The first two entries have the same shape as what their rules write and differ only in
    // spaces. The other three do not, so a click cannot take all their values from the text.
    e.Chain = QStringList{"adelay=1500|500", "atrim=60:120", "volume=volume=0.5", "equalizer=f=1000", "afade=t=in"};
    // Entries of the rule's form keep their values; others start at the rule's.
    e.Click(0);
    EXPECT_EQ(e.Chain[0], "adelay = 1500|500");
    e.Click(1);
    EXPECT_EQ(e.Chain[1], "atrim = 60: 120");
    e.Click(2);
    e.ChangeBox(0, 1.5f);
    EXPECT_EQ(e.Chain[2], "volume= 1.5");

    e.Click(3);
    // Only the frequency is given, so the width type, the width and the gain come from the rule's
    // start values.
    EXPECT_EQ(e.Chain[3], "equalizer=f=1000:width_type=q:w=200:g=10");
    // In the audio editor only box 1 rewrites the entry. This change and the next are held in
    // their boxes without touching the entry or the status.
    e.ChangeBox(1, 2);
    const QString status = e.Status;
    e.ChangeBox(2, 300);  // boxes 2 to 4 change nothing
    EXPECT_EQ(e.Chain[3], "equalizer=f=1000:width_type=q:w=200:g=10");
    EXPECT_EQ(e.Status, status);
    e.ChangeBox(0, 1100);
    // The change of box 1 writes all the boxes at once, so the values held back appear now: 2
    // gives the width type o, and the width is 300.
    EXPECT_EQ(e.Chain[3], "equalizer=f=1100:width_type=o:w=300:g=10");
    e.ChangeBox(1, 0);
    // Box 2 at 0 stands for h, but the entry shows it only after box 1 has changed, hence this
    // second call.
    e.ChangeBox(0, 1000);
    EXPECT_EQ(e.Chain[3], "equalizer=f=1000:width_type=h:w=300:g=10");

    e.Click(4);
    // Box 1 chooses the direction of the fade: 1 writes out and 0 writes in.
    e.ChangeBox(0, 1);
    EXPECT_TRUE(e.Chain[4].startsWith("afade=t=out:")) << e.Chain[4].toStdString();
    e.ChangeBox(0, 0);
    EXPECT_TRUE(e.Chain[4].startsWith("afade=t=in:")) << e.Chain[4].toStdString();

    e.Chain << "compand=points=-80/-80|-12/-12|0/-6.8|20/1.9";
    e.Click(5);
    // This entry has no boxes, so a click leaves its text alone.
    EXPECT_EQ(e.Chain[5], "compand=points=-80/-80|-12/-12|0/-6.8|20/1.9");
    EXPECT_TRUE(e.Status.endsWith(" - "));
}

// Every catalogue row, as listed and as the editor writes it with its start
// values, builds a filter graph that configures on the clip's picture.
TEST(FilterEditor, EveryRowBuildsAFilterGraph)
{
    for (const auto kind : {TFilterEditor::Kind::Video, TFilterEditor::Kind::Audio}) {
        const bool video = kind == TFilterEditor::Kind::Video;
        auto check = [&](const QString& f) { return video ? CheckVideoFilters(f, 160, 120) : CheckAudioFilters(f); };
        const QStringList& rows = video ? VideoCatalogue() : AudioCatalogue();
        for (int i = 0; i < rows.size(); ++i) {
            // The row is checked as listed first, because an entry can stay in the chain with
            // exactly that text.
            EXPECT_EQ(check(rows[i]), "") << rows[i].toStdString();
            TFilterEditor e(kind);
            e.Facts = Clip;
            e.CatalogueRow = i;
            e.Add();
            // The stereo3d row has only switched the mode at this point and written no entry, so
            // there is nothing more to check.
            if (e.Mode3D)
                continue;
            ASSERT_EQ(e.Chain.size(), 1) << rows[i].toStdString();
            EXPECT_EQ(check(e.Chain[0]), "") << rows[i].toStdString() << " gives " << e.Chain[0].toStdString();
        }
        // Each rule has its row.
        for (const TEditorRule& rule : video ? VideoEditorRules() : AudioEditorRules())
            EXPECT_GE(RowOf(rows, rule.Name.toLatin1().constData()), 0) << rule.Name.toStdString();
    }
}

// A tuned entry clicked again keeps what it shows: each rule reads its own form back.
TEST(FilterEditor, EntriesReadBackTheirValues)
{
    for (const auto kind : {TFilterEditor::Kind::Video, TFilterEditor::Kind::Audio}) {
        const bool video = kind == TFilterEditor::Kind::Video;
        for (const TEditorRule& rule : video ? VideoEditorRules() : AudioEditorRules()) {
            // Rules of another mode have no box values to read back.
            if (rule.Mode != TEditorMode::Boxes)
                continue;
            TFilterEditor e(kind);
            e.Facts = Clip;
            e.CatalogueRow = RowOf(e.Catalogue(), rule.Name.toLatin1().constData());
            e.Add();
            // Each visible box goes to the top of its range, or to the bottom if it is already
            // there. Where the range has room, its value therefore differs from the start value.
            for (int n = 3; n >= 0; --n)  // box 1 last: it rewrites the audio entry
                if (e.Boxes[n].Visible)
                    e.ChangeBox(n, e.Boxes[n].Value != e.Boxes[n].Max ? e.Boxes[n].Max : e.Boxes[n].Min);
            e.SetColour(ColourList().indexOf("navy"));
            const QString tuned = e.Chain[0];
            // This is a copy, since the clicks below overwrite the editor's own boxes.
            const auto boxes = e.Boxes;
            // Clicking a second entry and resetting the colour clears out the tuned state. What
            // the click on entry 0 then shows has to come from its text.
            e.Chain << e.Catalogue()[0];
            e.Click(1);
            e.SetColour(0);
            e.Click(0);
            EXPECT_EQ(e.Chain[0], tuned) << rule.Name.toStdString();
            // Boxes written in full are read back exactly (decimate writes only its last box).
            const bool lastOnly = rule.Template.contains("{last@");
            // A placeholder with a colon after its number writes the value in some other form,
            // such as rounded, so the exact value need not come back and the box is not compared.
            for (int n = 0; n < 4; ++n)
                if (boxes[n].Visible && !rule.Template.contains(QString("{%1:").arg(n + 1)) &&
                    (!lastOnly || n == e.LastChanged))
                    EXPECT_EQ(e.Boxes[n].Value, boxes[n].Value) << rule.Name.toStdString() << " box " << n + 1;
            if (rule.Colour)
                EXPECT_EQ(e.Colour, ColourList().indexOf("navy")) << rule.Name.toStdString();
        }
    }
}

TEST(FilterEditor, ChoosingAColourRewritesTheSelectedEntry)
{
    TFilterEditor e(TFilterEditor::Kind::Video);
    e.Facts = Clip;
    e.CatalogueRow = RowOf(VideoCatalogue(), "drawbox");
    e.Add();
    // Choosing a colour rewrites the selected entry at once, without any box being changed.
    e.SetColour(ColourList().indexOf("blue"));
    EXPECT_EQ(e.Chain[0], "drawbox = x=16:y=12:w=16:h=12:color=blue");
    e.CatalogueRow = RowOf(VideoCatalogue(), "boxblur");
    e.Add();
    const QString blur = e.Chain[1];
    e.SetColour(ColourList().indexOf("green"));  // boxblur takes no colour; drawbox is not selected
    EXPECT_EQ(e.Chain, (QStringList{"drawbox = x=16:y=12:w=16:h=12:color=blue", blur}));
    // Clicking it takes the entry's colour back.
    e.Click(0);
    // Green was chosen last, so blue can only have come from the entry's own text.
    EXPECT_EQ(e.Colour, ColourList().indexOf("blue"));
    EXPECT_TRUE(e.Status.endsWith("color=blue")) << e.Status.toStdString();
}

}  // namespace
}  // namespace vantelo
