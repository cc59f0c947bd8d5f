/*
 * Keeps a chain of filter entries as text and four numeric boxes that edit the selected one. An
 * entry finds its row in the rule table; Setup turns that row, and on a click the entry's own
 * values, into box ranges and values, and Rewrite goes the other way, from boxes to text. The two
 * are coupled: a box change during Setup already rewrites Chain[Selected], so Selected must be set
 * before Setup runs. Rebuild is where the rewritten text enters the chain and the status line goes
 * out.
 */
#include "TFilterEditor.h"

#include "FilterCatalogue.h"
#include "FilterRules.h"
#include "FilterText.h"
#include "runtime/AVUtils.h"

namespace vantelo {

// A minimum above the maximum drags the maximum up with it, so Min <= Max holds before the value
// is clamped again. With 0..100 and value 50, SetMin(120) gives 120..120 and value 120, and
// returns true.
bool TParamBox::SetMin(float v)
{
    Min = v;
    if (Max < Min)
        Max = Min;
    return SetValue(Value);
}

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
    if (v == Value)
        return false;
    Value = v;
    return true;
}

TFilterEditor::TFilterEditor(Kind kind) : EditorKind(kind)
{
    CatalogueRow = kind == Kind::Video ? 0 : -1;
}

const QStringList& TFilterEditor::Catalogue() const
{
    return EditorKind == Kind::Video ? VideoCatalogue() : AudioCatalogue();
}

TPlayerFacts TFilterEditor::CurrentFacts() const { return Facts ? Facts() : TPlayerFacts{}; }

void TFilterEditor::Add()
{
    const QStringList& rows = Catalogue();
    // In 3D mode the chain is one stereo3d entry, so it is replaced rather than extended. A layout
    // row out of range gives an empty code, and Selected becomes -1 so that no box change rewrites
    // the entry.
    if (EditorKind == Kind::Video && Mode3D) {
        const QStringList& in = InputLayouts3D();
        const QStringList& out = OutputLayouts3D();
        const QString inCode = Input3D >= 0 && Input3D < in.size() ? LayoutCode(in[Input3D]) : QString();
        const QString outCode = Output3D >= 0 && Output3D < out.size() ? LayoutCode(out[Output3D]) : QString();
        Chain = QStringList{QStringLiteral("stereo3d = ") + inCode + QLatin1Char(':') + outCode};
        Selected = -1;
        return;
    }
    if (rows.isEmpty() || CatalogueRow < 0 || CatalogueRow >= rows.size() || !CatalogueVisible)
        return;
    const QString row = rows[CatalogueRow];
    Chain << row;
    Selected = Chain.size() - 1;
    Setup(row);
    if (EditorKind == Kind::Video) {
        if (CatalogueRow < rows.size() - 1)
            ++CatalogueRow;
    } else {
        // Only box 1 rewrites as it changes: bring in the other boxes too.
        Rebuild(Chain[Selected], Selected);
    }
}

void TFilterEditor::Delete()
{
    if (Chain.isEmpty() || Selected < 0 || Selected >= Chain.size())
        return;
    Chain.removeAt(Selected);
    // With nothing selected, a box change cannot rewrite the entry that moved into the removed
    // one's place.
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
    if (EditorKind == Kind::Video && !CatalogueVisible)
        return;
    Selected = index;
    // A copy: Setup can rewrite Chain[index] while it still works from the text that was clicked.
    const QString entry = Chain[index];
    Setup(entry, true);
    // Needed even after Setup's own rewrites: boxes that already held the right values caused
    // none, and LastChanged and Colour are restored only after the last of them.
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

void TFilterEditor::BoxChanged(int n)
{
    if (EditorKind == Kind::Video)
        LastChanged = n;
    else if (n != 0)
        return;  // the audio rewrite follows box 1 only
    if (!Chain.isEmpty() && Selected >= 0 && Selected < Chain.size())
        Rebuild(Chain[Selected], Selected);
}

void TFilterEditor::Cancel3D()
{
    Chain.clear();
    Selected = -1;
    Mode3D = false;
    CatalogueVisible = true;
}

void TFilterEditor::HideParameters()
{
    for (TParamBox& b : Boxes)
        b.Visible = false;
    LabelAVisible = LabelBVisible = false;
    ColoursVisible = false;
}

// Moving from 0..100 at 50 to 200..300 at 250, SetMin takes the value to 200, SetMax leaves it and
// SetValue makes it 250: two changes, each passed to BoxChanged.
void TFilterEditor::SetBox(int n, float min, float max, float step, float value, bool keepStep)
{
    TParamBox& b = Boxes[n];
    // In the order min, max, step, value; each value change is a change of the box.
    if (b.SetMin(min))
        BoxChanged(n);
    if (b.SetMax(max))
        BoxChanged(n);
    if (!keepStep)
        b.Step = step;
    if (b.SetValue(value))
        BoxChanged(n);
    b.Visible = true;
}

const std::vector<TEditorRule>& TFilterEditor::Rules() const
{
    return EditorKind == Kind::Video ? VideoEditorRules() : AudioEditorRules();
}

void TFilterEditor::Setup(const QString& entry, bool takeEntryValues)
{
    HideParameters();
    const TEditorRule* rule = FindRule(Rules(), entry);
    if (!rule)
        return;
    if (rule->Mode == TEditorMode::Stereo3D) {
        Mode3D = true;
        CatalogueVisible = false;
        return;
    }
    // Read before the first box changes: each change rewrites the entry.
    const std::optional<TTemplateValues> read = takeEntryValues ? ReadTemplate(*rule, entry) : std::nullopt;
    const TPlayerFacts f = CurrentFacts();
    bool columnA = false, columnB = false;
    for (int n = 0; n < 4; ++n) {
        const TBoxRule& b = rule->Boxes[n];
        if (!b.Shown)
            continue;
        const double min = b.Min.Value(f), max = b.Max.Value(f);
        // A value the entry shows wins over the rule's start. With a range of 0..1 and a start of
        // 1, an entry that says only "not 1" ends at 0: max equals the start, so min is taken.
        double start = read && read->Boxes[n] ? *read->Boxes[n] : b.Start.Value(f);
        // An entry that shows only "not v" gets the end of the range that is not v.
        if (read && read->Not[n] && start == *read->Not[n])
            start = max != start ? max : min;
        SetBox(n, static_cast<float>(min), static_cast<float>(max), static_cast<float>(b.Step),
               static_cast<float>(start), b.KeepStep);
        (n % 2 == 0 ? columnA : columnB) = true;
    }
    if (!rule->LabelA.isNull()) {
        LabelA = rule->LabelA;
        LabelAVisible = columnA;
    }
    if (!rule->LabelB.isNull()) {
        LabelB = rule->LabelB;
        LabelBVisible = columnB;
    }
    if (EditorKind == Kind::Video)
        ColoursVisible = rule->Colour;
    // In the video group the box changes above set LastChanged to whichever box moved last, so the
    // entry's own mark is put back after them. A colour that is not in ColourList leaves the
    // selected row as it was.
    if (read) {
        if (rule->Template.contains(QLatin1String("{last@")))
            LastChanged = read->LastChanged;
        const int colour = rule->Colour ? ColourList().indexOf(read->Colour.trimmed()) : -1;
        if (colour >= 0)
            Colour = colour;
    }
}

void TFilterEditor::SetColour(int row)
{
    Colour = row;
    if (Selected < 0 || Selected >= Chain.size())
        return;
    const TEditorRule* rule = FindRule(Rules(), Chain[Selected]);
    if (rule && rule->Colour)
        Rebuild(Chain[Selected], Selected);
}

QString TFilterEditor::StatusText(const TPlayerFacts& f) const
{
    return QStringLiteral("Position: %1     Duration: %2       Approx Total Frames: %3")
        .arg(QString::fromStdString(FormatTimeText(f.Position, false)),
             QString::fromStdString(FormatTimeText(f.Duration, false)), FormatG(f.Frames));
}

// The status is written even when no rule matches: the entry then stays as it is and the line ends
// after the dash.
void TFilterEditor::Rebuild(const QString& entry, int index)
{
    const QString status = StatusText(CurrentFacts());
    const QString rewritten = Rewrite(entry);
    if (!rewritten.isEmpty() && index >= 0 && index < Chain.size())
        Chain[index] = rewritten;
    Status = status + QStringLiteral(" - ") + rewritten;
    if (OnStatus)
        OnStatus(Status);
}

// The entry only picks the rule; the numbers come from all four boxes, shown or not, and the
// colour from the selected row.
QString TFilterEditor::Rewrite(const QString& entry) const
{
    const TEditorRule* rule = FindRule(Rules(), entry);
    if (!rule || rule->Template.isEmpty())
        return {};
    TTemplateValues v;
    for (int n = 0; n < 4; ++n)
        v.Boxes[n] = Boxes[n].Value;
    v.LastChanged = LastChanged;
    const QStringList& colours = ColourList();
    if (Colour >= 0 && Colour < colours.size())
        v.Colour = colours[Colour];
    return ExpandTemplate(*rule, v);
}

}  // namespace vantelo
