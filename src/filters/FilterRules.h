// The editors' rules, one table per catalogue: for each filter with an
// editor, its labels, how its four boxes are set up (range, step and start
// value, which may follow the picture's size W x H and frame count F), whether
// it takes a colour, and the template its entry is rewritten from.
//
// Templates: literal text with fields in braces.
//   {name}        the row's name
//   {n}           box n (1..4) in the general number form
//   {n:##.#}      box n in a picture format
//   {colour}      the colour list's selected name
//   {n?v:A:B}     A when box n is exactly v, else B
//   {n@A,B,C}     the alternative whose index box n is exactly, else nothing
//   {n~A,B,C}     the alternative at box n rounded (halves to even), else the first
//   {last@A,B,..} the alternative of the most recently changed box, else
//                 nothing; alternatives may hold fields themselves
// The same template reads an entry back (ReadTemplate), so a tuned entry sets
// its boxes to the values it shows.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace vantelo {

struct TPlayerFacts;

// A number or a multiple of one of the player's facts, optionally rounded
// (halves to even), with a stand-in for a fact that is 0 (no video).
struct TTerm {
    double Times = 0;
    char Of = 0;  // 0 (a plain number), 'W', 'H' or 'F'
    double Over = 1;
    bool Rounded = false;
    std::optional<double> Otherwise;

    constexpr TTerm() = default;
    constexpr TTerm(double v) : Times(v) {}
    constexpr TTerm(double times, char of) : Times(times), Of(of) {}

    double Value(const TPlayerFacts& f) const;
    TTerm Round() const
    {
        TTerm t = *this;
        t.Rounded = true;
        return t;
    }
    TTerm Or(double v) const
    {
        TTerm t = *this;
        t.Otherwise = v;
        return t;
    }
};
inline TTerm operator/(TTerm t, double d)
{
    t.Over *= d;
    return t;
}
inline TTerm operator*(double k, TTerm t)
{
    t.Times *= k;
    return t;
}
inline const TTerm kW{1, 'W'}, kH{1, 'H'}, kF{1, 'F'};

struct TBoxRule {
    bool Shown = false;
    TTerm Min, Max;
    double Step = 1;
    TTerm Start;
    bool KeepStep = false;  // the box keeps the step it had
};
// A shown box: min..max, step, start value.
inline TBoxRule Box(TTerm min, TTerm max, double step, TTerm start, bool keepStep = false)
{
    return TBoxRule{true, min, max, step, start, keepStep};
}

enum class TEditorMode { Boxes, Stereo3D };

struct TEditorRule {
    QString Name;    // the beginning of an entry that selects the rule
    QString LabelA;  // shown above column A (boxes 1, 3) when it holds a box
    QString LabelB;  // above column B (boxes 2, 4); null leaves the label as it is
    std::array<TBoxRule, 4> Boxes;
    bool Colour = false;
    QString Template;
    TEditorMode Mode = TEditorMode::Boxes;
};

const std::vector<TEditorRule>& VideoEditorRules();
const std::vector<TEditorRule>& AudioEditorRules();

// The first rule whose name begins `entry` (case-sensitive), or null.
const TEditorRule* FindRule(const std::vector<TEditorRule>& rules, const QString& entry);

// What a template is filled from, and what reading an entry gives back.
struct TTemplateValues {
    std::array<std::optional<double>, 4> Boxes;
    // A box read only as "not this value" (the other side of a {n?v:A:B}).
    std::array<std::optional<double>, 4> Not;
    int LastChanged = -1;  // 0..3, -1 none
    QString Colour;        // the colour's name
};

QString ExpandTemplate(const TEditorRule& rule, const TTemplateValues& values);
// The values `entry` shows in the rule's template (blanks are ignored), or
// nothing when the entry does not have the template's form. A box the entry
// says nothing definite about stays unset.
std::optional<TTemplateValues> ReadTemplate(const TEditorRule& rule, const QString& entry);

}  // namespace vantelo
